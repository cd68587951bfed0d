#include "boot/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace host {

namespace {

// A whole decimal number from `low` to `high`, or nothing.
std::optional<uint64_t> parse_setting(const char* text, uint64_t low, uint64_t high)
{
    uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [stop, problem] = std::from_chars(text, end, value);
    if (problem != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

Settings settings_from_environment()
{
    Settings settings;
    if (const char* text = std::getenv("KALVORY_CLASS_VERSION"); text != nullptr && *text != 0) {
        if (auto value = parse_setting(text, 0, 65535))
            settings.picture_class.version = static_cast<uint16_t>(*value);
        else
            settings.error = "KALVORY_CLASS_VERSION must be a whole number from 0 to 65535";
        settings.picture_class.revision = 0;
    }
    if (const char* text = std::getenv("KALVORY_MAX_PIXELS"); text != nullptr && *text != 0) {
        if (auto value = parse_setting(text, 1, Limits::default_max_pixels))
            settings.picture_class.limits.max_pixels = *value;
        else
            settings.error = "KALVORY_MAX_PIXELS must be a whole number from 1 to 268435456";
    }
    if (const char* text = std::getenv("KALVORY_WRITE_BEHIND"); text != nullptr && *text != 0) {
        if (auto value = parse_setting(text, 0, 1))
            settings.write_behind = *value == 1;
        else
            settings.error = "KALVORY_WRITE_BEHIND must be 0 or 1";
    }
    return settings;
}

}  // namespace host

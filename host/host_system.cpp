#include "host_system.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace host {

namespace {

constexpr uint16_t DATATYPES_VERSION = 45;
constexpr uint16_t DATATYPES_REVISION = 2;
constexpr uint16_t INTUITION_VERSION = 54;
constexpr uint16_t INTUITION_REVISION = 0;

}  // namespace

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
    return settings;
}

HostSystem::HostSystem(const ClassConfig& config)
    : config_(config), dos_(task_), datatypes_(config_, task_), intuition_(datatypes_, task_)
{
    exec_.install("datatypes.library", DATATYPES_VERSION, DATATYPES_REVISION, &datatypes_, 1);
    exec_.install("intuition.library", INTUITION_VERSION, INTUITION_REVISION, &intuition_, 1);
    // The class itself has no interface of its own here: its objects are reached through datatypes.
    if (config_.version != 0)
        exec_.install("datatypes/picture.datatype", config_.version, config_.revision, nullptr, 0);
}

}  // namespace host

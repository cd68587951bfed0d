#include "host_system.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

constexpr uint16_t DATATYPES_VERSION = 45;
constexpr uint16_t DATATYPES_REVISION = 2;
constexpr uint16_t INTUITION_VERSION = 54;
constexpr uint16_t INTUITION_REVISION = 0;

}  // namespace

Settings settings_from_environment()
{
    Settings settings;
    const char* text = std::getenv("KALVORY_CLASS_VERSION");
    if (text != nullptr && *text != 0) {
        unsigned value = 0;
        const char* end = text + std::strlen(text);
        auto [stop, problem] = std::from_chars(text, end, value);
        if (problem != std::errc() || stop != end || value > 65535)
            settings.error = "KALVORY_CLASS_VERSION must be a whole number from 0 to 65535";
        else
            settings.picture_class.version = static_cast<uint16_t>(value);
        settings.picture_class.revision = 0;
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

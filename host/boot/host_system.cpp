#include "boot/host_system.h"

namespace host {

namespace {

constexpr uint16_t DATATYPES_VERSION = 45;
constexpr uint16_t DATATYPES_REVISION = 2;
constexpr uint16_t INTUITION_VERSION = 54;
constexpr uint16_t INTUITION_REVISION = 0;

}  // namespace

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

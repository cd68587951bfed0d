// The whole host system: its libraries installed in exec, set up from the environment.
#pragma once

#include <optional>
#include <string>

#include "datatypes.h"
#include "dos.h"
#include "exec.h"
#include "picture_class.h"

namespace host {

// The settings that the environment gives, or the reason why one is not valid.
struct Settings {
    ClassConfig picture_class;
    std::string error;
};

// Reads KALVORY_CLASS_VERSION: the picture class's version, 0 for none installed.
Settings settings_from_environment();

class HostSystem {
public:
    explicit HostSystem(const ClassConfig& config);
    HostSystem(const HostSystem&) = delete;
    HostSystem& operator=(const HostSystem&) = delete;

    HostExec& exec() { return exec_; }
    HostDos& dos() { return dos_; }
    HostDataTypes& datatypes() { return datatypes_; }

private:
    ClassConfig config_;
    Task task_;
    HostExec exec_;
    HostDos dos_;
    HostDataTypes datatypes_;
    HostIntuition intuition_;
};

}  // namespace host

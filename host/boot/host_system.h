// The whole host system: its libraries installed in exec, set up from the environment.
#pragma once

#include "framework/class_config.h"
#include "framework/host_datatypes.h"
#include "framework/host_intuition.h"
#include "system/host_dos.h"
#include "system/host_exec.h"
#include "system/task.h"

namespace host {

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

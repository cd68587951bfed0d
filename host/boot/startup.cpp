// The start-up: sets IExec and IDOS, runs the program, and makes its result the exit status.
#include <cstdio>

#include "kalvory.h"
#include "system/host_system.h"
#include "system/settings.h"

ExecIFace* IExec = nullptr;
DOSIFace* IDOS = nullptr;

int main(int argc, char** argv)
{
    host::Settings settings = host::settings_from_environment();
    if (!settings.error.empty()) {
        std::fprintf(stderr, "kalvory: %s\n", settings.error.c_str());
        return RETURN_FAIL;
    }
    host::HostSystem system(settings.picture_class);
    system.dos().set_write_behind(settings.write_behind);
    IExec = &system.exec();
    IDOS = &system.dos();
    int code = kalvory::main(argc, argv);
    std::fflush(stdout);
    IExec = nullptr;
    IDOS = nullptr;
    return code;
}

// The whole run on a file, through the host framework, on the true-colour path and then the planar one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "boot/host_system.h"
#include "invariants.h"
#include "kalvory.h"
#include "png_checksums.h"
#include "support/program_state.h"

ExecIFace* IExec = nullptr;
DOSIFace* IDOS = nullptr;

namespace {

std::string scratch_path()
{
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory != nullptr ? directory : "/tmp") + "/kalvory-fuzz-" + std::to_string(getpid());
}

void run_once(const std::string& picture, uint16_t class_version)
{
    host::ClassConfig config;
    config.version = class_version;
    config.limits.max_pixels = fuzz::MAX_FUZZ_PIXELS;
    host::HostSystem system(config);
    IExec = &system.exec();
    IDOS = &system.dos();
    support::reset_program_state();

    std::string program = "kalvory";
    std::string name = picture;
    char* argv[] = {program.data(), name.data(), nullptr};
    const int code = kalvory::main(2, argv);
    if (code != RETURN_OK && code != RETURN_ERROR)
        fuzz::violated("a picture run ended with neither 0 nor 10");
    if (system.exec().blocks_held() != 0)
        fuzz::violated("memory blocks outlived the run");
    if (system.datatypes().objects_alive() != 0)
        fuzz::violated("a picture object outlived the run");
    for (const char* library : {"datatypes.library", "intuition.library", "datatypes/picture.datatype"})
        if (system.exec().open_count(library) != 0)
            fuzz::violated("a library was left open");
    IExec = nullptr;
    IDOS = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The report lines are of no interest here; the invariants are.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    static const std::string path = scratch_path();
    (void)quiet;
    std::vector<uint8_t> bytes(data, data + size);
    fuzz::mend_png_checksums(bytes);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool whole = std::fwrite(bytes.data(), 1, size, file) == size;
    std::fclose(file);
    if (whole) {
        run_once(path, 45);
        run_once(path, 42);
    }
    std::remove(path.c_str());
    return 0;
}

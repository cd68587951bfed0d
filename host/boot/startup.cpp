// The start-up: answers --help and --version, sets IExec and IDOS, runs the program, and makes its result
// the exit status.
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "boot/host_system.h"
#include "boot/settings.h"
#include "kalvory.h"

ExecIFace* IExec = nullptr;
DOSIFace* IDOS = nullptr;

namespace {

namespace fs = std::filesystem;

// The version text that the program carries for the system's version tools, without their marker.
std::string_view version_text()
{
    std::string_view text = kalvory::version;
    constexpr std::string_view marker = "$VER: ";
    if (text.starts_with(marker))
        text.remove_prefix(marker.size());
    return text;
}

// The man page that goes with this executable: installed under the same prefix (bin/../share/man), or
// made beside it in a build folder. Empty when there is neither, as for a binary copied elsewhere.
std::string manual_path()
{
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    if (error)
        return {};
    const std::array candidates{folder.parent_path() / "share/man/man1/kalvory.1.gz", folder / "kalvory.1.gz"};
    for (const fs::path& candidate : candidates)
        if (fs::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    return {};
}

std::string help_text()
{
    std::string text = "usage: kalvory <picture> [<out.pam>]\n"
                       "       kalvory --help | -h | --version | -V\n"
                       "Loads the picture, prints what the picture framework makes of it and the checksum of its\n"
                       "pixels as RGBA, and with <out.pam> writes them as a PAM file. Return codes: 0 done, 10 the\n"
                       "picture failed, 20 the run never reached it. A picture named like a flag: ./--help.\n";
    const std::string manual = manual_path();
    text += "The manual: man " + (manual.empty() ? std::string("kalvory") : manual) + "\n";
    return text;
}

// A lone first argument that is exactly --help, -h, --version or -V is answered here, as other tools
// answer it, before the settings are read, so that a bad setting cannot hide the help. Every other
// argument list is the program's as it stands: a picture may have any name. Returns the exit status, or
// nothing when the program runs.
std::optional<int> answer_flag(int argc, char** argv)
{
    if (argc != 2)
        return std::nullopt;
    const std::string_view flag = argv[1];
    std::string text;
    if (flag == "--help" || flag == "-h")
        text = help_text();
    else if (flag == "--version" || flag == "-V")
        text = std::string(version_text()) + "\n";
    else
        return std::nullopt;
    // A full or closed standard output is a failure, as it is for the report.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? RETURN_OK : RETURN_FAIL;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that closes its end of a pipe early is a write that fails (EPIPE), told as any other
    // failed write is, never a signal that ends the run before it can say so.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    if (const std::optional<int> answered = answer_flag(argc, argv))
        return *answered;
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

// The loads of the readers that live in modules (see formats/modules/module.h): each opens its module the first
// time it runs and keeps it for the life of the process.
//
// The modules are looked for beside the executable only, never by a path from the environment or the
// current folder, so that nothing outside the program chooses code that it runs:
//   <exe folder>/modules                     the build's own folder
//   <exe folder>/../modules                  tests, fuzz targets and benchmarks, one level down in the build
//   <exe folder>/../<libdir>/kalvory         installed
// The first folder that holds the module is the one it is opened from. A module that cannot be opened, or
// lacks its load, leaves its format unsupported.
//
// A module runs as whoever runs the program, so it is opened only when nobody else could have put it there,
// judged as ld.so and sudo judge their files: the module and every folder between it and the program's
// own (up to the nearest folder that holds both, and down again to the program's) belong to root or to
// the program's owner, and none of them can be written by its group or by others. A copy of the program
// in a shared folder thus never runs what a stranger left beside it; its module formats are unsupported.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "formats/formats.h"
#include "formats/modules/module.h"

#ifndef KALVORY_MODULE_LIBDIR
#error "the build names the installed library folder in KALVORY_MODULE_LIBDIR"
#endif

namespace host {

namespace {

// The folder of the running executable, with its trailing slash; empty when the kernel will not say.
std::string executable_folder()
{
    std::array<char, PATH_MAX> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || size_t(length) >= path.size())
        return {};
    std::string folder(path.data(), size_t(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

// Whether nobody but root and the program's owner could have written the file or folder at `path`.
bool trusted(const std::string& path, uid_t owner)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_uid == 0 || status.st_uid == owner) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder that holds `path`, or empty at the root.
std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

bool holds(const std::string& folder, const std::string& path)
{
    return folder.empty() ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The module at `path` and every folder from it up to the nearest one that also holds the program, and
// from the program's folder up to that one, by their real paths.
bool module_trusted(const std::string& path, const std::string& exe_folder)
{
    struct stat program {};
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real || ::stat("/proc/self/exe", &program) != 0)
        return false;
    const std::string module(real.get());
    const std::string exe = exe_folder.substr(0, exe_folder.size() - 1);
    std::string common = parent_of(module);
    while (!common.empty() && common != exe && !holds(common, exe))
        common = parent_of(common);
    for (std::string at = module; at != common; at = parent_of(at))
        if (!trusted(at, program.st_uid))
            return false;
    for (std::string at = exe; at != common && !at.empty(); at = parent_of(at))
        if (!trusted(at, program.st_uid))
            return false;
    return trusted(common.empty() ? "/" : common, program.st_uid);
}

// A module's load once it is opened; null when it cannot be (unsupported). A module that could not be
// mapped for want of memory is no answer to keep: that load is no_memory, and the next one tries again.
struct Opened {
    ModuleLoad load = nullptr;
    bool short_of_memory = false;
};

Opened open_module(const char* name)
{
    const std::string exe = executable_folder();
    if (exe.empty())
        return {};
    const std::string file = std::string("/") + name + ".so";
    for (const std::string& folder :
         {exe + "modules", exe + "../modules", exe + "../" KALVORY_MODULE_LIBDIR "/kalvory"}) {
        const std::string path = folder + file;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        if (!module_trusted(path, exe))
            return {};
        // Never closed: the module's code may be called on any later load.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // ld.so says why only in words: mapping a segment, or memory, is what ran out.
            const char* why = dlerror();
            const std::string_view reason = why == nullptr ? "" : why;
            return {nullptr, reason.find("map segment") != std::string_view::npos ||
                                 reason.find("Cannot allocate memory") != std::string_view::npos};
        }
        return {reinterpret_cast<ModuleLoad>(dlsym(handle, MODULE_LOAD_SYMBOL))};
    }
    return {};
}

class Module {
public:
    // `recognise` is the host's recogniser of the module's format, which the load opens with.
    Module(const char* name, bool (*recognise)(std::span<const uint8_t>)) : name_(name), recognise_(recognise) {}

    Error load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
    {
        if (!recognise_(file))
            return Error::corrupt;
        ModuleLoad opened_load = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!settled_) {
                const Opened opened = open_module(name_);
                if (opened.short_of_memory)
                    return Error::no_memory;
                load_ = opened.load;
                settled_ = true;
            }
            opened_load = load_;
        }
        return opened_load == nullptr ? Error::unsupported : opened_load(file.data(), file.size(), limits, picture);
    }

private:
    const char* name_;
    bool (*recognise_)(std::span<const uint8_t>);
    std::mutex mutex_;
    ModuleLoad load_ = nullptr;
    bool settled_ = false;
};

}  // namespace

Error webp_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static Module module("webp", webp_recognise);
    return module.load(file, limits, picture);
}

Error tiff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static Module module("tiff", tiff_recognise);
    return module.load(file, limits, picture);
}

Error avif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static Module module("avif", avif_recognise);
    return module.load(file, limits, picture);
}

Error jxl_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static Module module("jxl", jxl_recognise);
    return module.load(file, limits, picture);
}

}  // namespace host

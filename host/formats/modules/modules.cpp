// The loads of the readers that live in modules (see formats/module.h): each opens its module the first
// time it runs and keeps it for the life of the process.
//
// The modules are looked for beside the executable only, never by a path from the environment or the
// current folder, so that nothing outside the program chooses code that it runs:
//   <exe folder>/modules                     the build's own folder
//   <exe folder>/../modules                  tests, fuzz targets and benchmarks, one level down in the build
//   <exe folder>/../<libdir>/kalvory         installed
// The first folder that holds the module is the one it is opened from. A module that cannot be opened, or
// lacks its load, leaves its format unsupported.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>

#include "formats/formats.h"
#include "formats/module.h"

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

ModuleLoad open_module(const char* name)
{
    const std::string exe = executable_folder();
    if (exe.empty())
        return nullptr;
    const std::string file = std::string("/") + name + ".so";
    for (const std::string& folder :
         {exe + "modules", exe + "../modules", exe + "../" KALVORY_MODULE_LIBDIR "/kalvory"}) {
        const std::string path = folder + file;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        // Never closed: the module's code may be called on any later load.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        return reinterpret_cast<ModuleLoad>(dlsym(handle, MODULE_LOAD_SYMBOL));
    }
    return nullptr;
}

Error load_by(ModuleLoad load, std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    return load == nullptr ? Error::unsupported : load(file.data(), file.size(), limits, picture);
}

}  // namespace

Error webp_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static const ModuleLoad load = open_module("webp");
    return load_by(load, file, limits, picture);
}

Error tiff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static const ModuleLoad load = open_module("tiff");
    return load_by(load, file, limits, picture);
}

Error avif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static const ModuleLoad load = open_module("avif");
    return load_by(load, file, limits, picture);
}

Error jxl_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    static const ModuleLoad load = open_module("jxl");
    return load_by(load, file, limits, picture);
}

}  // namespace host

// A reader's module: its one export, which runs the reader named by KALVORY_MODULE_READER (set by the
// build for each module) and keeps its exceptions to itself.
#include <new>
#include <type_traits>

#include "formats/formats.h"
#include "formats/module.h"

extern "C" [[gnu::visibility("default")]] host::Error
kalvory_module_load(uint8_t* file, size_t size, const host::Limits& limits, host::Picture& picture)
{
    static_assert(std::is_same_v<decltype(&kalvory_module_load), host::ModuleLoad>);
    try {
        return host::KALVORY_MODULE_READER({file, size}, limits, picture);
    } catch (const std::bad_alloc&) {
        return host::Error::no_memory;
    }
}

// A reader's module: its one export, which runs the reader named by KALVORY_MODULE_READER (set by the
// build for each module) and keeps its exceptions to itself (see formats/thrown.h for what each one is).
#include <type_traits>

#include "formats/formats.h"
#include "formats/modules/module.h"
#include "formats/thrown.h"

extern "C" [[gnu::visibility("default")]] host::Error
kalvory_module_load(uint8_t* file, size_t size, const host::Limits& limits, host::Picture& picture)
{
    static_assert(std::is_same_v<decltype(&kalvory_module_load), host::ModuleLoad>);
    try {
        return host::KALVORY_MODULE_READER({file, size}, limits, picture);
    } catch (...) {
        return host::error_of_current_exception();
    }
}

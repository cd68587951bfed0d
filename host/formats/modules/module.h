// What the host and a reader's module agree on. The readers whose libraries are heavy (AVIF, JPEG XL,
// TIFF, WebP) are built as modules of their own and opened the first time a file of theirs is recognised,
// so that a run on any other picture never maps those libraries. A module exports one C name, its load;
// its code reaches back into the host only for memory (the exports are listed in base/exports.list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "store/picture.h"

namespace host {

inline constexpr const char* MODULE_LOAD_SYMBOL = "kalvory_module_load";

// A module's load: the reader's own, behind a C name. Memory that runs out inside the module is
// no_memory by then, so that no exception crosses between the module's C++ runtime and the program's.
using ModuleLoad = Error (*)(uint8_t* file, size_t size, const Limits& limits, Picture& picture);

// The readers inside the modules, each built into its own (the build names it to module_entry.cpp as
// KALVORY_MODULE_READER). The host reaches them only through its webp_load, tiff_load, avif_load and
// jxl_load (formats.h), which open the module and call its one export.
Error read_webp(std::span<uint8_t> file, const Limits& limits, Picture& picture);
Error read_tiff(std::span<uint8_t> file, const Limits& limits, Picture& picture);
Error read_avif(std::span<uint8_t> file, const Limits& limits, Picture& picture);
Error read_jxl(std::span<uint8_t> file, const Limits& limits, Picture& picture);

}  // namespace host

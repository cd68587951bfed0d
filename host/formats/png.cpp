#include "formats.h"

namespace host {
// placeholder until the reader lands
bool png_recognise(std::span<const uint8_t>) { return false; }
Error png_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

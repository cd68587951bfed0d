#include "formats.h"

namespace host {
// placeholder until the reader lands
bool bmp_recognise(std::span<const uint8_t>) { return false; }
Error bmp_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

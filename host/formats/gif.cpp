#include "formats.h"

namespace host {
// placeholder until the reader lands
bool gif_recognise(std::span<const uint8_t>) { return false; }
Error gif_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

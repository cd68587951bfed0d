#include "formats.h"

namespace host {
// placeholder until the reader lands
bool jpeg_recognise(std::span<const uint8_t>) { return false; }
Error jpeg_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

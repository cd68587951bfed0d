#include "formats.h"

namespace host {
// placeholder until the reader lands
bool ilbm_recognise(std::span<const uint8_t>) { return false; }
Error ilbm_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

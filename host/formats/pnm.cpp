#include "formats.h"

namespace host {
// placeholder until the reader lands
bool pnm_recognise(std::span<const uint8_t>) { return false; }
bool pam_recognise(std::span<const uint8_t>) { return false; }
Error pnm_load(std::span<const uint8_t>, const Limits&, Picture&) { return Error::unsupported; }
}  // namespace host

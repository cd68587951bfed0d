// WebP by its RIFF header: "RIFF", a size, then the form type "WEBP".
// Recognition stays in the host, so that probing a file never opens the reader's module.
#include <cstring>

#include "formats/formats.h"

namespace host {

namespace {

constexpr size_t RIFF_HEADER_BYTES = 12;
constexpr size_t FORM_TYPE_AT = 8;

}  // namespace

bool webp_recognise(std::span<const uint8_t> file)
{
    return file.size() >= RIFF_HEADER_BYTES && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + FORM_TYPE_AT, "WEBP", 4) == 0;
}

}  // namespace host

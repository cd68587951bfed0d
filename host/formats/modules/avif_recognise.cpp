// AVIF by its ftyp box: an "avif" or "avis" brand, major or compatible. Recognition stays in the host so
// that probing a file never opens the reader's module.
#include <cstring>

#include "formats/formats.h"
#include "formats/modules/avif_boxes.h"

namespace host {

namespace {

using avif_boxes::Box;
using avif_boxes::is;
using avif_boxes::next_box;

constexpr size_t FTYP_BRANDS_AT = 16;  // past the size, the type, the major brand and the minor version
constexpr size_t MAJOR_BRAND_AT = 8;
constexpr size_t BRAND_BYTES = 4;

}  // namespace

bool avif_recognise(std::span<const uint8_t> file)
{
    Box ftyp;
    size_t length = 0;
    if (!next_box(file, ftyp, length) || !is(ftyp, "ftyp") || length < FTYP_BRANDS_AT)
        return false;
    auto avif_brand = [](const uint8_t* brand) {
        return std::memcmp(brand, "avif", BRAND_BYTES) == 0 || std::memcmp(brand, "avis", BRAND_BYTES) == 0;
    };
    if (avif_brand(file.data() + MAJOR_BRAND_AT))
        return true;
    for (size_t at = FTYP_BRANDS_AT; at + BRAND_BYTES <= length; at += BRAND_BYTES)
        if (avif_brand(file.data() + at))
            return true;
    return false;
}

}  // namespace host

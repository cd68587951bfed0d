// TIFF by its header: "II" or "MM", then 42 (classic) or 43 (BigTIFF) in that byte order.
// Recognition stays in the host, so that probing a file never opens the reader's module.
#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace {

constexpr size_t HEADER_BYTES = 8;
constexpr uint16_t CLASSIC_VERSION = 42;
constexpr uint16_t BIG_VERSION = 43;

}  // namespace

bool tiff_recognise(std::span<const uint8_t> file)
{
    if (file.size() < HEADER_BYTES)
        return false;
    if (file[0] == 'I' && file[1] == 'I') {
        const uint16_t version = endian::le16(file, 2);
        return version == CLASSIC_VERSION || version == BIG_VERSION;
    }
    if (file[0] == 'M' && file[1] == 'M') {
        const uint16_t version = endian::be16(file, 2);
        return version == CLASSIC_VERSION || version == BIG_VERSION;
    }
    return false;
}

}  // namespace host

// BMP's run-length codings: RLE8 and RLE4 of palette indices, and OS/2's RLE24 of B, G, R colours. The
// stream is a sequence of codes, each of a count byte and a value:
//   n > 0, c       a run of n pixels: c (RLE8), c's high and low nibbles in turn (RLE4), or the colour
//                  of the three bytes c (RLE24, B, G, R)
//   0, 0           end of line: the next code starts the next row
//   0, 1           end of bitmap: the pixels not yet set stay unset
//   0, 2, dx, dy   delta: move dx pixels right and dy rows on; the pixels passed stay unset
//   0, n >= 3      a literal of n pixels, one byte (RLE8), nibble (RLE4) or three bytes (RLE24) each,
//                  padded to an even length
// Unset pixels are index 0, or opaque black. A code that passes the end of its row (in RLE4 and RLE8:
// beyond its padding, see LENIENCIES in the man page) or moves out of the picture breaks the coding, and
// so does a stream that ends before its last row is over.
#include <algorithm>
#include <cstring>

#include "formats/bmp/bmp.h"

namespace host::bmp {

namespace {

constexpr uint8_t ESCAPE = 0;
constexpr uint8_t END_OF_LINE = 0;
constexpr uint8_t END_OF_BITMAP = 1;
constexpr uint8_t DELTA = 2;
constexpr size_t COLOUR_BYTES = 3;  // an RLE24 value

// Where the codes stand, and how far a row may go.
struct Cursor {
    uint64_t x = 0;
    uint64_t row = 0;
    uint64_t reach = 0;  // pixels a row's codes may cover
};

// The bytes that a literal of `count` pixels takes, before its padding.
size_t literal_bytes(Coding coding, size_t count)
{
    switch (coding) {
    case Coding::rle4: return (count + 1) / 2;
    case Coding::rle24: return count * COLOUR_BYTES;
    default: return count;
    }
}

// Sets `count` pixels from the cursor on, from a run's one value or a literal's values; drops those in the
// row's padding.
Error put(Cursor& cursor, uint32_t count, std::span<const uint8_t> values, bool literal, const Header& header,
          Picture& picture)
{
    if (cursor.x + count > cursor.reach)
        return Error::corrupt;
    // Only the pixels before the row's end land in the store; a cursor in the padding sets none.
    const uint64_t x = std::min<uint64_t>(cursor.x, header.width);
    const auto inside = static_cast<uint32_t>(std::min<uint64_t>(count, header.width - x));
    const size_t first = header.store_row(static_cast<uint32_t>(cursor.row)) * header.width + x;
    if (header.coding == Coding::rle24) {
        uint8_t* out = picture.pixels.data() + first * 4;
        for (uint32_t i = 0; i < inside; i++, out += 4) {
            const uint8_t* bgr = values.data() + (literal ? i * COLOUR_BYTES : 0);
            out[0] = 255, out[1] = bgr[2], out[2] = bgr[1], out[3] = bgr[0];
        }
    } else {
        const bool four = header.coding == Coding::rle4;
        uint8_t* out = picture.pixels.data() + first;
        for (uint32_t i = 0; i < inside; i++) {
            const uint8_t byte = literal ? values[four ? i / 2 : i] : values[0];
            out[i] = four ? static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
        }
    }
    cursor.x += count;
    return Error::none;
}

// Unset pixels: index 0, or opaque black.
void clear(const Header& header, Picture& picture)
{
    std::memset(picture.pixels.data(), 0, picture.pixels.size());
    if (header.coding == Coding::rle24)
        for (size_t i = 0; i < picture.pixels.size(); i += 4)
            picture.pixels.data()[i] = 255;
}

}  // namespace

Error decode_rle(std::span<const uint8_t> data, const Header& header, Picture& picture)
{
    clear(header, picture);
    const bool colour = header.coding == Coding::rle24;
    // ImageMagick codes each row's padding too, up to the row's 32-bit boundary: those pixels are dropped.
    Cursor cursor{0, 0, colour ? header.width : header.stride() * 8 / header.bits};
    size_t at = 0;
    while (cursor.row < header.height) {
        if (data.size() - at < 2)
            return Error::corrupt;
        const uint8_t count = data[at];
        const uint8_t code = data[at + 1];
        at += 2;
        Error error = Error::none;
        if (count != ESCAPE) {
            const size_t value_bytes = colour ? COLOUR_BYTES : 1;
            if (data.size() - (at - 1) < value_bytes)
                return Error::corrupt;
            error = put(cursor, count, data.subspan(at - 1, value_bytes), false, header, picture);
            at += value_bytes - 1;
        } else if (code == END_OF_LINE) {
            cursor.x = 0;
            cursor.row++;
        } else if (code == END_OF_BITMAP) {
            return Error::none;
        } else if (code == DELTA) {
            if (data.size() - at < 2)
                return Error::corrupt;
            cursor.x += data[at];
            cursor.row += data[at + 1];
            at += 2;
            if (cursor.x > header.width || cursor.row >= header.height)
                return Error::corrupt;
        } else {
            const size_t bytes = literal_bytes(header.coding, code);
            const size_t padded = bytes + (bytes & 1);
            if (data.size() - at < padded)
                return Error::corrupt;
            error = put(cursor, code, data.subspan(at, bytes), true, header, picture);
            at += padded;
        }
        if (error != Error::none)
            return error;
    }
    return Error::none;
}

}  // namespace host::bmp

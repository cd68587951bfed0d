// The BMP reader's own declarations, shared by its files: where the header fields lie, the header as the
// reader understands it, and the decoders of its pixel data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/endian.h"
#include "store/picture.h"

namespace host::bmp {

// The file header, 14 bytes, then the bitmap header, whose first field gives its own size.
//   0  "BM"
//   2  u32  size of the file
//   6  u16  reserved, twice
//  10  u32  offset of the pixel data from the file's start
struct FileHeader {
    static constexpr size_t magic = 0;
    static constexpr size_t file_size = 2;
    static constexpr size_t reserved = 6;
    static constexpr size_t pixels_offset = 10;
    static constexpr size_t size = 14;
};
static_assert(FileHeader::pixels_offset + 4 == FileHeader::size);

// The OS/2 1.x core header (BITMAPCOREHEADER), 12 bytes, at offsets from the bitmap header's start.
//   0  u32  header size (12)
//   4  u16  width      6  u16  height (bottom-up)
//   8  u16  planes    10  u16  bits per pixel
// A colour table of 3-byte B, G, R entries follows it.
struct CoreHeader {
    static constexpr size_t header_size = 0;
    static constexpr size_t width = 4;
    static constexpr size_t height = 6;
    static constexpr size_t planes = 8;
    static constexpr size_t bits = 10;
    static constexpr uint32_t size = 12;
};
static_assert(CoreHeader::bits + 2 == CoreHeader::size);

// The Windows info header (BITMAPINFOHEADER, 40 bytes) and its later, longer forms, at offsets from the
// bitmap header's start (OS/2 2.x headers share the first 40 bytes, with unsigned sizes: see Os2Header):
//   0  u32  header size          4  i32  width          8  i32  height (negative: rows top-down)
//  12  u16  planes              14  u16  bits per pixel 16  u32  compression
//  20  u32  size of the pixel data (may be 0 when uncompressed)
//  24  i32  horizontal, 28  i32  vertical resolution
//  32  u32  colours used (0: all 2^bits)                36  u32  colours important
// 52 bytes (V2) add the red, green and blue masks at 40, 44, 48; 56 bytes (V3) the alpha mask at 52;
// V4 (108) and V5 (124) add colour space fields that no pixel here depends on. A colour table of 4-byte
// B, G, R, 0 entries follows the header (and, after a bare 40-byte header, the bit-field masks).
struct InfoHeader {
    static constexpr size_t header_size = 0;
    static constexpr size_t width = 4;
    static constexpr size_t height = 8;
    static constexpr size_t planes = 12;
    static constexpr size_t bits = 14;
    static constexpr size_t compression = 16;
    static constexpr size_t image_size = 20;
    static constexpr size_t x_resolution = 24;
    static constexpr size_t y_resolution = 28;
    static constexpr size_t colours_used = 32;
    static constexpr size_t colours_important = 36;
    static constexpr uint32_t size = 40;
    static constexpr size_t masks = 40;  // red, green, blue (V2 on), alpha (V3 on)
    static constexpr uint32_t v2_size = 52;
    static constexpr uint32_t v3_size = 56;
    static constexpr uint32_t v4_size = 108;
    static constexpr uint32_t v5_size = 124;
};
static_assert(InfoHeader::colours_important + 4 == InfoHeader::size);
static_assert(InfoHeader::masks + 3 * 4 == InfoHeader::v2_size && InfoHeader::masks + 4 * 4 == InfoHeader::v3_size);

// The OS/2 2.x header (BITMAPINFOHEADER2), 64 bytes, which a writer may cut after any field from the bits
// per pixel on (16 bytes); the fields left out are 0. Its first 40 bytes are the info header's, but the
// width and height are unsigned and the rows always bottom-up; then:
//  40  u16  units          42  u16  reserved       44  u16  recording (0: bottom-up)
//  46  u16  rendering      48  u32  size 1         52  u32  size 2
//  56  u32  colour encoding (0: RGB)               60  u32  reserved for applications
// None of these bears on the pixels. A colour table of 4-byte B, G, R, 0 entries follows.
struct Os2Header {
    static constexpr uint32_t short_size = 16;  // up to the bits per pixel
    static constexpr size_t units = 40;
    static constexpr size_t reserved = 42;
    static constexpr size_t recording = 44;
    static constexpr size_t rendering = 46;
    static constexpr size_t size1 = 48;
    static constexpr size_t size2 = 52;
    static constexpr size_t colour_encoding = 56;
    static constexpr size_t identifier = 60;
    static constexpr uint32_t size = 64;
};
static_assert(InfoHeader::bits + 2 == Os2Header::short_size && Os2Header::identifier + 4 == Os2Header::size);

// The compression field's values. OS/2 2.x gives 3 and 4 meanings of its own.
enum Compression : uint32_t {
    RGB = 0,
    RLE8 = 1,
    RLE4 = 2,
    BITFIELDS = 3,  // OS/2: Huffman 1D
    JPEG = 4,       // OS/2: RLE24
    PNG = 5,
    ALPHABITFIELDS = 6,
    CMYK = 11,  // Windows' CMYK codings, up to CMYKRLE4 (13)
    CMYK_RLE4 = 13,
};

// How the pixel data is coded, once the header's fields have been read together.
enum class Coding : uint8_t { rgb, rle8, rle4, rle24, huffman, bit_fields, jpeg, png };

// The header as the reader understands it.
struct Header {
    uint32_t size = 0;  // of the bitmap header
    uint32_t width = 0;
    uint32_t height = 0;
    bool top_down = false;
    uint32_t bits = 0;
    uint32_t compression = RGB;
    Coding coding = Coding::rgb;
    uint32_t colours_used = 0;
    uint32_t masks[4] = {};    // red, green, blue, alpha, for bit fields
    size_t palette_at = 0;     // where the colour table starts
    size_t palette_entry = 4;  // 3 bytes in OS/2 core files
    size_t pixels_at = 0;

    // Bytes from one row of the pixel data to the next: rows end on a 32-bit boundary.
    uint64_t stride() const { return (uint64_t{width} * bits + 31) / 32 * 4; }

    // The store row that file row `row` (counted in file order) lands in.
    size_t store_row(uint32_t row) const { return top_down ? row : height - 1 - row; }
};

// A field of the bitmap header, at its offset from the header's start.
inline uint16_t field16(std::span<const uint8_t> file, size_t at)
{
    return endian::le16(file, FileHeader::size + at);
}
inline uint32_t field32(std::span<const uint8_t> file, size_t at)
{
    return endian::le32(file, FileHeader::size + at);
}

// The decoders, each from the pixel data on into a picture of the header's size, its store allocated.

// Uncompressed rows of palette indices into the index store.
void decode_indexed_rows(std::span<const uint8_t> data, const Header& header, Picture& picture);
// Whether the header's bit-field masks are fields the format allows.
Error check_masks(const Header& header);
// Uncompressed true-colour rows into the ARGB store, with alpha where the masks give one and some pixel
// is not wholly transparent.
void decode_colour_rows(std::span<const uint8_t> data, const Header& header, Picture& picture);
// RLE8 and RLE4 into the index store, RLE24 into the ARGB store.
Error decode_rle(std::span<const uint8_t> data, const Header& header, Picture& picture);
// OS/2's Huffman 1D (the Modified Huffman of fax) into the index store.
Error decode_huffman(std::span<const uint8_t> data, const Header& header, Picture& picture);

}  // namespace host::bmp

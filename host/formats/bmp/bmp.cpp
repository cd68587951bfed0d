// Windows and OS/2 bitmaps: the OS/2 1.x core header (12 bytes), the OS/2 2.x header (16 to 64 bytes)
// and the Windows info headers (40, 52, 56, V4 108, V5 124 bytes); 1, 2, 4 and 8 bits through a palette,
// 16, 24 and 32 bits of true colour, RLE4, RLE8, OS/2's RLE24 and Huffman 1D, bit-field masks with or
// without alpha, and a whole PNG or JPEG file as the pixel data. Rows are bottom-up unless the height is
// negative. The headers' fields are drawn out in bmp.h; the decoders live in bmp_rows.cpp (uncompressed),
// bmp_rle.cpp and bmp_huffman.cpp.
//
// Choices where writers disagree:
//  - A pixel's fourth byte only counts as alpha when the header's compression is bit fields with a
//    non-zero alpha mask; with plain RGB it is padding, as Windows itself treats it.
//  - An alpha channel that is zero in every pixel is taken as no alpha at all: writers that only know
//    "X8R8G8B8" still fill in a V5 alpha mask, and a wholly invisible picture is never what was meant.
//  - Compression 3 and 4 in a 40-byte header: Windows' bit fields and JPEG, unless the bits per pixel
//    are those of OS/2's Huffman 1D (1) and RLE24 (24), which Windows' codings never have; OS/2 2.x
//    writers also cut their header to the 40 bytes Windows readers know.
//  - RLE: pixels the stream never sets (skipped by a delta, or left at an early end of bitmap) are index
//    0, or black in RLE24, where some readers make them transparent: the legacy path has no alpha to
//    give them.
//
// A file that breaks the format is corrupt: a plane count other than 1, bits the compression does not
// allow, a colour table or bit-field masks the header cannot have, pixel data that starts inside the
// headers or past the file, compressed rows stored top-down, codes that leave the picture. What widely
// used writers do all the same is read, as the man page's LENIENCIES list.

#include <algorithm>

#include "formats/bmp/bmp.h"
#include "formats/bounds.h"
#include "formats/formats.h"

namespace host {

namespace {

using namespace bmp;

constexpr uint16_t PLANES = 1;             // the only plane count there is
constexpr uint32_t UNSUPPORTED_BITS = 64;  // Windows' linear 16.16-bit channels, valid but not read here

bool windows_header_size(uint32_t size)
{
    switch (size) {
    case InfoHeader::size:
    case InfoHeader::v2_size:
    case InfoHeader::v3_size:
    case InfoHeader::v4_size:
    case InfoHeader::v5_size: return true;
    default: return false;
    }
}

// An OS/2 2.x header cut after one of its fields, other than at the sizes Windows' headers have.
bool os2_header_size(uint32_t size)
{
    if (size < Os2Header::short_size || size > Os2Header::size || windows_header_size(size))
        return false;
    // The 32-bit fields end on multiples of 4, and the 16-bit ones from 40 to 48 on every even size.
    return size % 4 == 0 || (size > InfoHeader::size && size < Os2Header::size1 && size % 2 == 0);
}

bool known_header_size(uint32_t size)
{
    return size == CoreHeader::size || windows_header_size(size) || os2_header_size(size);
}

bool one_of(uint32_t bits, std::initializer_list<uint32_t> allowed)
{
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

// OS/2 1.x: 16-bit sizes, no compression, no colour count.
Error read_core_header(std::span<const uint8_t> file, Header& header)
{
    header.width = field16(file, CoreHeader::width);
    header.height = field16(file, CoreHeader::height);
    header.bits = field16(file, CoreHeader::bits);
    header.palette_entry = 3;
    if (header.width == 0 || header.height == 0 || field16(file, CoreHeader::planes) != PLANES)
        return Error::corrupt;
    return one_of(header.bits, {1, 4, 8, 24}) ? Error::none : Error::corrupt;
}

// The bit-field masks: inside the header from 52 bytes on (alpha from 56), else right after it.
Error read_masks(std::span<const uint8_t> file, Header& header)
{
    const size_t masks_at = FileHeader::size + InfoHeader::masks;
    size_t count = 0;
    if (header.size == InfoHeader::size) {
        // After a bare info header the masks follow it, ahead of any colour table.
        count = header.compression == ALPHABITFIELDS ? 4 : 3;
        if (file.size() < masks_at + 4 * count)
            return Error::corrupt;
        header.palette_at += 4 * count;
    } else {
        count = header.size >= InfoHeader::v3_size ? 4 : 3;
    }
    for (size_t i = 0; i < count; i++)
        header.masks[i] = endian::le32(file, masks_at + 4 * i);
    return Error::none;
}

// The compression and the bits per pixel together, as one coding.
Error read_coding(Header& header, bool os2)
{
    const uint32_t bits = header.bits;
    auto coding = [&header](Coding chosen, bool allowed) {
        header.coding = chosen;
        return allowed ? Error::none : Error::corrupt;
    };
    switch (header.compression) {
    case RGB:
        if (!os2 && bits == UNSUPPORTED_BITS)
            return Error::unsupported;
        return coding(Coding::rgb, os2 ? one_of(bits, {1, 4, 8, 24}) : one_of(bits, {1, 2, 4, 8, 16, 24, 32}));
    case RLE8: return coding(Coding::rle8, bits == 8);
    case RLE4: return coding(Coding::rle4, bits == 4);
    case BITFIELDS:
        if (os2 || (header.size == InfoHeader::size && bits == 1))
            return coding(Coding::huffman, bits == 1);
        return coding(Coding::bit_fields, bits == 16 || bits == 32);
    case JPEG:
        if (os2 || (header.size == InfoHeader::size && bits == 24))
            return coding(Coding::rle24, bits == 24);
        return coding(Coding::jpeg, bits == 0);
    case PNG: return coding(Coding::png, !os2 && bits == 0);
    case ALPHABITFIELDS: return coding(Coding::bit_fields, !os2 && (bits == 16 || bits == 32));
    default:
        return !os2 && header.compression >= CMYK && header.compression <= CMYK_RLE4 ? Error::unsupported
                                                                                     : Error::corrupt;
    }
}

// Windows 3.x and later, and OS/2 2.x: 32-bit sizes, compression, colour count, and Windows' masks.
Error read_info_header(std::span<const uint8_t> file, Header& header)
{
    const bool os2 = os2_header_size(header.size);
    header.width = field32(file, InfoHeader::width);
    header.height = field32(file, InfoHeader::height);
    if (!os2) {
        const auto width = static_cast<int32_t>(header.width);
        const auto height = static_cast<int32_t>(header.height);
        if (width < 0)
            return Error::corrupt;
        header.top_down = height < 0;
        header.height = height < 0 ? 0u - header.height : header.height;
    }
    if (header.width == 0 || header.height == 0 || field16(file, InfoHeader::planes) != PLANES)
        return Error::corrupt;
    header.bits = field16(file, InfoHeader::bits);
    // A cut OS/2 header leaves the fields it lacks at 0.
    if (header.size >= InfoHeader::compression + 4)
        header.compression = field32(file, InfoHeader::compression);
    if (header.size >= InfoHeader::colours_used + 4)
        header.colours_used = field32(file, InfoHeader::colours_used);
    if (Error error = read_coding(header, os2); error != Error::none)
        return error;
    if (header.coding == Coding::bit_fields)
        if (Error error = read_masks(file, header); error != Error::none)
            return error;
    // Only uncompressed rows may be stored top-down.
    if (header.top_down && header.coding != Coding::rgb && header.coding != Coding::bit_fields)
        return Error::corrupt;
    return Error::none;
}

Error read_header(std::span<const uint8_t> file, Header& header)
{
    if (file.size() < FileHeader::size + 4)
        return Error::corrupt;
    header.size = field32(file, 0);
    if (!known_header_size(header.size))
        return Error::unsupported;
    if (file.size() < FileHeader::size + header.size)
        return Error::corrupt;
    header.pixels_at = endian::le32(file, FileHeader::pixels_offset);
    header.palette_at = FileHeader::size + header.size;
    const Error error =
        header.size == CoreHeader::size ? read_core_header(file, header) : read_info_header(file, header);
    if (error != Error::none)
        return error;
    if (header.pixels_at < header.palette_at || header.pixels_at > file.size())
        return Error::corrupt;
    return Error::none;
}

// The entries of an indexed picture's colour table that its pixels can name. An info header gives the
// table's length (0: one entry per index), and the table must end before the pixels; entries past the
// last index are not read. The core header gives none: its table has one entry per index, or as many as
// fit before the pixels (see LENIENCIES in the man page).
Error palette_count(const Header& header, uint32_t& count)
{
    const uint64_t possible = uint64_t{1} << header.bits;
    const uint64_t room = (header.pixels_at - header.palette_at) / header.palette_entry;
    uint64_t table = std::min(possible, room);
    if (header.size != CoreHeader::size) {
        table = header.colours_used == 0 ? possible : header.colours_used;
        if (table > room)
            return Error::corrupt;
    }
    count = static_cast<uint32_t>(std::min(table, possible));
    return count == 0 ? Error::corrupt : Error::none;
}

// The most pixels a file of this size could carry in the header's coding (bounds.h); a PNG or JPEG
// inside is held to its own reader's bound.
uint64_t bound(uint64_t file_bytes, const Header& header)
{
    switch (header.coding) {
    case Coding::rle8:
    case Coding::rle4: return bounds::bmp_rle_pixels(file_bytes, bounds::BMP_RLE_RUN_BYTES);
    case Coding::rle24: return bounds::bmp_rle_pixels(file_bytes, bounds::BMP_RLE24_RUN_BYTES);
    case Coding::huffman: return bounds::bmp_huffman_pixels(file_bytes);
    case Coding::jpeg:
    case Coding::png: return UINT64_MAX;
    case Coding::rgb:
    case Coding::bit_fields: break;
    }
    return bounds::bmp_uncompressed_pixels(file_bytes, header.bits);
}

// Everything the header claims, held to the limits, the file's bound and the file itself before anything
// is allocated; gives the number of colours an indexed picture's table holds.
Error check(std::span<const uint8_t> file, const Limits& limits, const Header& header, uint32_t& colours)
{
    if (Error error = limits.check(header.width, header.height); error != Error::none)
        return error;
    if (Error error = bounds::check(uint64_t{header.width} * header.height, bound(file.size(), header));
        error != Error::none)
        return error;
    if (header.coding == Coding::bit_fields)
        if (Error error = check_masks(header); error != Error::none)
            return error;
    if (header.bits >= 1 && header.bits <= 8)
        if (Error error = palette_count(header, colours); error != Error::none)
            return error;
    if (header.coding == Coding::rgb || header.coding == Coding::bit_fields) {
        // The last row's padding may be missing (see LENIENCIES in the man page); its pixels may not.
        const uint64_t last_row = (uint64_t{header.width} * header.bits + 7) / 8;
        if (header.stride() * (header.height - 1) + last_row > file.size() - header.pixels_at)
            return Error::corrupt;
    }
    return Error::none;
}

// Pixels may name entries past the colour table that the header gives. They show black, and the palette
// is padded with black to cover them, so that every path shows them alike.
void pad_palette(Picture& picture)
{
    uint8_t highest = 0;
    for (uint8_t index : picture.pixels.span())
        highest = std::max(highest, index);
    if (highest >= picture.palette.size())
        picture.palette.resize(size_t{highest} + 1, Rgb{0, 0, 0});
}

Error load_indexed(std::span<const uint8_t> file, uint32_t colours, const Header& header, Picture& picture)
{
    picture.palette.resize(colours);
    for (size_t i = 0; i < colours; i++) {
        const size_t at = header.palette_at + i * header.palette_entry;
        picture.palette[i] = Rgb{file[at + 2], file[at + 1], file[at]};
    }
    picture.layout = Picture::Layout::chunky;
    picture.depth = static_cast<uint8_t>(header.bits);
    picture.pixels = Bytes(size_t{header.width} * header.height);
    const std::span<const uint8_t> data = file.subspan(header.pixels_at);
    Error error = Error::none;
    if (header.coding == Coding::huffman)
        error = decode_huffman(data, header, picture);
    else if (header.coding == Coding::rgb)
        decode_indexed_rows(data, header, picture);
    else
        error = decode_rle(data, header, picture);
    if (error == Error::none)
        pad_palette(picture);
    return error;
}

Error load_true_colour(std::span<const uint8_t> file, const Header& header, Picture& picture)
{
    picture.pixels = Bytes(size_t{header.width} * header.height * 4);
    const std::span<const uint8_t> data = file.subspan(header.pixels_at);
    if (header.coding == Coding::rle24) {
        picture.set_true_colour(false);
        return decode_rle(data, header, picture);
    }
    decode_colour_rows(data, header, picture);
    return Error::none;
}

// A whole PNG or JPEG file as the pixel data, to its end (the image size field is not needed), decoded
// by that format's reader, named here and not looked up; it must be the picture the header describes.
Error load_embedded(std::span<uint8_t> file, const Limits& limits, const Header& header, Picture& picture)
{
    const Format format = header.coding == Coding::png ? Format{"PNG", "png", png_recognise, png_load}
                                                       : Format{"JPEG", "jpeg", jpeg_recognise, jpeg_load};
    const std::span<uint8_t> inner = file.subspan(header.pixels_at);
    if (!format.recognise(inner))
        return Error::corrupt;
    if (Error error = load_with(format, inner, limits, picture); error != Error::none)
        return error;
    return picture.width == header.width && picture.height == header.height ? Error::none : Error::corrupt;
}

}  // namespace

bool bmp_recognise(std::span<const uint8_t> file)
{
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        return false;
    // "BM" alone is common at the start of text; a whole header size field must name a bitmap header.
    return file.size() < FileHeader::size + 4 || known_header_size(field32(file, 0));
}

Error bmp_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!bmp_recognise(file))
        return Error::corrupt;
    Header header;
    if (Error error = read_header(file, header); error != Error::none)
        return error;
    uint32_t colours = 0;
    if (Error error = check(file, limits, header, colours); error != Error::none)
        return error;

    if (header.coding == Coding::png || header.coding == Coding::jpeg)
        return load_embedded(file, limits, header, picture);
    picture.width = header.width;
    picture.height = header.height;
    if (header.bits <= 8)
        return load_indexed(file, colours, header, picture);
    return load_true_colour(file, header, picture);
}

}  // namespace host

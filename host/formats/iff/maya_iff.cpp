// Maya IFF pictures: the renders of Maya (and of Alias's Composer before it), a FOR4 CIMG.
//
//   FOR4 size CIMG              the group; its chunks padded to 4 bytes (formats/iff/iff.h walks them)
//     TBHD 32 (24 from Composer) the header, below; before the tiles
//     AUTH, DATE, ...           texts, not read
//     FOR4 size TBMP            the tiles
//       RGBA size               one tile's colours: x1 u16 | y1 u16 | x2 u16 | y2 u16, then its pixels
//       ZBUF size               one tile's depths: not part of the picture, passed by
//   A CAT4 (or CAT) may carry the FOR4 CIMG as its first group.
//
//   TBHD, big-endian:
//     0 width u32 | 4 height u32 | 8 pixel aspect numerator u16 | 10 denominator u16 |
//     12 flags u32 (1 RGB, 2 alpha, 4 z-buffer) | 16 bytes u16 (0: 8-bit channels, 1: 16-bit) |
//     18 tiles u16 | 20 compression u32 (0 none, 1 RLE) | 24 x origin u32 | 28 y origin u32
//
//   A tile's corners are inclusive, and rows count from the bottom of the picture: a tile's first row is
//   its bottom one. A raw tile holds its pixels one after the other, each A, B, G, R (A only with the
//   alpha flag; 16-bit channels big-endian). An RLE tile holds each channel whole, in that same order, and
//   for 16-bit channels the high bytes of every channel first, then the low bytes; each such plane is
//   packed on its own: a count byte c, then c + 1 bytes to copy when its high bit is clear, or one byte
//   to repeat (c & 0x7F) + 1 times when it is set.
//
// Writers keep a tile raw where packing would not make it smaller, whatever the header says: a tile of
// an RLE picture whose data is exactly its raw size is raw.
//
// Maya renders colours premultiplied by alpha, and OpenImageIO writes them so; the store holds straight
// alpha, so the alpha is divided out as OpenImageIO divides it (its unpremultiply, which rounds to the
// nearest sample, not its PNG writer's, which rounds down): both samples as floats of v × (1 / max), the
// colour divided by the alpha unless that is 0 or 1, then v × max + 0.5, clamped, rounded down. A pixel of
// alpha 0 keeps its colour, and a colour past its alpha comes out at full. 16-bit samples are divided at
// 16 bits, and only then rounded to 8, so that a faint pixel keeps the precision its file gave it.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/iff/iff.h"
#include "formats/samples.h"

namespace host {

namespace {

using endian::be16;
using endian::be32;

namespace tbhd {
constexpr size_t WIDTH = 0;
constexpr size_t HEIGHT = 4;
constexpr size_t FLAGS = 12;
constexpr size_t BYTES = 16;
constexpr size_t TILES = 18;
constexpr size_t COMPRESSION = 20;
constexpr size_t SHORTEST = 24;  // Composer's, without the origin
}  // namespace tbhd

constexpr uint32_t FLAG_RGB = 1;
constexpr uint32_t FLAG_ALPHA = 2;

constexpr uint16_t BYTES_8 = 0;
constexpr uint16_t BYTES_16 = 1;

constexpr uint32_t COMPRESS_NONE = 0;
constexpr uint32_t COMPRESS_RLE = 1;

constexpr size_t TILE_CORNERS_BYTES = 8;
constexpr size_t MAYA_ALIGNMENT = 4;

constexpr uint8_t RLE_REPEAT = 0x80;
constexpr uint8_t RLE_COUNT = 0x7F;

constexpr uint8_t OPAQUE = 255;

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t flags = FLAG_RGB;
    uint16_t bytes_code = BYTES_8;
    bool alpha = false;
    uint32_t bytes = 1;     // a channel's
    uint32_t channels = 3;  // a pixel's, alpha among them
    uint32_t tiles = 0;
    uint32_t compression = COMPRESS_NONE;
};

struct Tile {
    uint32_t x1, y1, x2, y2;
    std::span<const uint8_t> data;  // its pixels, after the corners
    uint32_t width() const { return x2 - x1 + 1; }
    uint32_t height() const { return y2 - y1 + 1; }
};

// The CIMG's chunks, from the file's own FOR4 or from the first group of its CAT4.
std::optional<iff::Group> image_group(std::span<const uint8_t> file)
{
    const auto outer = iff::group(file);
    if (!outer)
        return std::nullopt;
    if ((iff::is(outer->id, "FOR4") || iff::is(outer->id, "FORM")) && iff::is(outer->type, "CIMG"))
        return outer;
    if (!iff::is(outer->id, "CAT4") && !iff::is(outer->id, "CAT "))
        return std::nullopt;
    auto chunks = outer->chunks(iff::Alignment::four);
    const auto first = chunks.next();
    if (!first || !(iff::is(first->id, "FOR4") || iff::is(first->id, "FORM")))
        return std::nullopt;
    const auto inner = iff::group(*first);
    if (!inner || !iff::is(inner->type, "CIMG"))
        return std::nullopt;
    return inner;
}

// The header and the tiles' chunks, or corrupt when either is missing or cut short.
Error read_image(const iff::Group& image, std::optional<Header>& header, std::optional<iff::Group>& tiles)
{
    auto chunks = image.chunks(iff::Alignment::four);
    while (const auto chunk = chunks.next()) {
        if (!chunk->complete)
            return Error::corrupt;
        if (iff::is(chunk->id, "TBHD")) {
            if (chunk->size < tbhd::SHORTEST)
                return Error::corrupt;
            const auto data = chunk->data;
            Header h;
            h.width = be32(data, tbhd::WIDTH);
            h.height = be32(data, tbhd::HEIGHT);
            h.flags = be32(data, tbhd::FLAGS);
            h.bytes_code = be16(data, tbhd::BYTES);
            h.alpha = (h.flags & FLAG_ALPHA) != 0;
            h.channels = h.alpha ? 4 : 3;
            h.bytes = h.bytes_code == BYTES_16 ? 2 : 1;
            h.tiles = be16(data, tbhd::TILES);
            h.compression = be32(data, tbhd::COMPRESSION);
            header = h;
        } else if (iff::is(chunk->id, "FOR4")) {
            const auto group = iff::group(*chunk);
            if (group && iff::is(group->type, "TBMP")) {
                if (!header)
                    return Error::corrupt;
                tiles = group;
                return Error::none;
            }
        }
    }
    return Error::corrupt;
}

// Sets the bits [begin, end) of `bits`; false when one of them was set already.
bool claim(std::vector<uint64_t>& bits, uint64_t begin, uint64_t end)
{
    while (begin < end) {
        const uint64_t word = begin / 64;
        const uint64_t first = begin % 64;
        const uint64_t count = std::min<uint64_t>(64 - first, end - begin);
        const uint64_t mask = (count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1)) << first;
        if ((bits[word] & mask) != 0)
            return false;
        bits[word] |= mask;
        begin += count;
    }
    return true;
}

// The tiles, each within the picture, together covering every pixel once: a picture with a pixel no
// tile gives, or that two tiles give, is corrupt.
Error collect_tiles(const iff::Group& group, const Header& header, std::vector<Tile>& tiles)
{
    auto chunks = group.chunks(iff::Alignment::four);
    while (const auto chunk = chunks.next()) {
        // OpenImageIO counts the last tile's pad to 4 bytes in its chunk's size, but neither writes it nor
        // counts it in the group's: a chunk short of its size by no more than a pad is whole.
        const bool padded = iff::is(chunk->id, "RGBA") && chunk->size - chunk->data.size() < MAYA_ALIGNMENT;
        if (!chunk->complete && !padded)
            return Error::corrupt;
        if (!iff::is(chunk->id, "RGBA"))
            continue;
        const auto data = chunk->data;
        if (data.size() < TILE_CORNERS_BYTES)
            return Error::corrupt;
        const Tile tile{be16(data, 0), be16(data, 2), be16(data, 4), be16(data, 6), data.subspan(TILE_CORNERS_BYTES)};
        if (tile.x1 > tile.x2 || tile.y1 > tile.y2 || tile.x2 >= header.width || tile.y2 >= header.height)
            return Error::corrupt;
        tiles.push_back(tile);
    }
    if (tiles.size() != header.tiles)
        return Error::corrupt;
    uint64_t area = 0;
    for (const Tile& tile : tiles)
        area += uint64_t{tile.width()} * tile.height();
    const uint64_t pixels = uint64_t{header.width} * header.height;
    if (area != pixels)
        return Error::corrupt;
    // The areas add up, so the tiles cover the picture exactly when no two of them share a pixel.
    std::vector<uint64_t> covered((pixels + 63) / 64, 0);
    for (const Tile& tile : tiles)
        for (uint64_t y = tile.y1; y <= tile.y2; y++)
            if (!claim(covered, y * header.width + tile.x1, y * header.width + tile.x2 + 1))
                return Error::corrupt;
    return Error::none;
}

// Unpacks one plane of `count` bytes from `packed`, starting at `at`; false when the data ends first or
// a run would pass the plane's end.
bool unpack_plane(std::span<const uint8_t> packed, size_t& at, uint8_t* out, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        if (at >= packed.size())
            return false;
        const uint8_t control = packed[at++];
        const size_t run = static_cast<size_t>(control & RLE_COUNT) + 1;
        if (run > count - filled)
            return false;
        if ((control & RLE_REPEAT) != 0) {
            if (at >= packed.size())
                return false;
            std::memset(out + filled, packed[at++], run);
        } else {
            if (run > packed.size() - at)
                return false;
            std::memcpy(out + filled, packed.data() + at, run);
            at += run;
        }
        filled += run;
    }
    return true;
}

constexpr uint8_t round16(uint32_t value)
{
    return to_8_bits(value, 65535);
}

// A premultiplied colour sample of `Max` at most made straight, to OpenImageIO's bit (see above).
template <uint32_t Max>
uint32_t straight(uint32_t colour, uint32_t alpha)
{
    constexpr float SCALE = 1.0f / static_cast<float>(Max);
    const float c = static_cast<float>(colour) * SCALE;
    const float a = static_cast<float>(alpha) * SCALE;
    const float divided = a == 0.0f || a == 1.0f ? c : c / a;
    return static_cast<uint32_t>(std::clamp(divided * static_cast<float>(Max) + 0.5f, 0.0f, static_cast<float>(Max)));
}

// straight<255> of every 8-bit colour at every alpha, the alpha's 256 first: a look-up in place of a
// division a sample.
const uint8_t* straight8_table()
{
    static const std::array<uint8_t, 256 * 256> table = [] {
        std::array<uint8_t, 256 * 256> made{};
        for (uint32_t a = 0; a < 256; a++)
            for (uint32_t c = 0; c < 256; c++)
                made[a * 256 + c] = static_cast<uint8_t>(straight<255>(c, a));
        return made;
    }();
    return table.data();
}

// A 16-bit premultiplied colour sample, straight and rounded to 8 bits.
uint8_t straight16(uint32_t colour, uint32_t alpha)
{
    return round16(straight<65535>(colour, alpha));
}

// One raw row of `width` pixels, A B G R (or B G R) in the file, into ARGB.
void raw_row(const uint8_t* in, uint8_t* out, uint32_t width, const Header& header)
{
    if (header.bytes == 1 && header.alpha) {
        const uint8_t* table = straight8_table();
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* at_alpha = table + size_t{in[4 * x]} * 256;
            out[4 * x] = in[4 * x];
            out[4 * x + 1] = at_alpha[in[4 * x + 3]];
            out[4 * x + 2] = at_alpha[in[4 * x + 2]];
            out[4 * x + 3] = at_alpha[in[4 * x + 1]];
        }
    } else if (header.bytes == 1) {
        for (uint32_t x = 0; x < width; x++) {
            out[4 * x] = OPAQUE;
            out[4 * x + 1] = in[3 * x + 2];
            out[4 * x + 2] = in[3 * x + 1];
            out[4 * x + 3] = in[3 * x];
        }
    } else if (header.alpha) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t alpha = be16(in + 8 * x);
            out[4 * x] = round16(alpha);
            out[4 * x + 1] = straight16(be16(in + 8 * x + 6), alpha);
            out[4 * x + 2] = straight16(be16(in + 8 * x + 4), alpha);
            out[4 * x + 3] = straight16(be16(in + 8 * x + 2), alpha);
        }
    } else {
        for (uint32_t x = 0; x < width; x++) {
            out[4 * x] = OPAQUE;
            out[4 * x + 1] = round16(be16(in + 6 * x + 4));
            out[4 * x + 2] = round16(be16(in + 6 * x + 2));
            out[4 * x + 3] = round16(be16(in + 6 * x));
        }
    }
}

// One row of `width` pixels from unpacked planes, `plane` bytes apart: A (with alpha), B, G, R, and for
// 16-bit channels their low bytes after all the high ones.
void plane_row(const uint8_t* in, size_t plane, uint8_t* out, uint32_t width, const Header& header)
{
    const uint8_t* alpha = in;
    const uint8_t* blue = header.alpha ? in + plane : in;
    const uint8_t* green = blue + plane;
    const uint8_t* red = green + plane;
    const size_t low = header.channels * plane;
    const auto sample16 = [low](const uint8_t* of, uint32_t x) { return uint32_t{of[x]} << 8 | of[low + x]; };
    if (header.bytes == 1 && header.alpha) {
        const uint8_t* table = straight8_table();
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* at_alpha = table + size_t{alpha[x]} * 256;
            out[4 * x] = alpha[x];
            out[4 * x + 1] = at_alpha[red[x]];
            out[4 * x + 2] = at_alpha[green[x]];
            out[4 * x + 3] = at_alpha[blue[x]];
        }
    } else if (header.bytes == 1) {
        for (uint32_t x = 0; x < width; x++) {
            out[4 * x] = OPAQUE;
            out[4 * x + 1] = red[x];
            out[4 * x + 2] = green[x];
            out[4 * x + 3] = blue[x];
        }
    } else if (header.alpha) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t a = sample16(alpha, x);
            out[4 * x] = round16(a);
            out[4 * x + 1] = straight16(sample16(red, x), a);
            out[4 * x + 2] = straight16(sample16(green, x), a);
            out[4 * x + 3] = straight16(sample16(blue, x), a);
        }
    } else {
        for (uint32_t x = 0; x < width; x++) {
            out[4 * x] = OPAQUE;
            out[4 * x + 1] = round16(sample16(red, x));
            out[4 * x + 2] = round16(sample16(green, x));
            out[4 * x + 3] = round16(sample16(blue, x));
        }
    }
}

// Decodes one tile into the picture, turning its bottom-up rows the right way up.
Error put_tile(const Tile& tile, const Header& header, std::vector<uint8_t>& planes, Picture& picture)
{
    const uint32_t width = tile.width();
    const size_t pixels = size_t{width} * tile.height();
    const size_t raw_size = pixels * header.channels * header.bytes;
    const bool raw = header.compression == COMPRESS_NONE || tile.data.size() == raw_size;
    if (raw && tile.data.size() != raw_size)
        return Error::corrupt;
    if (!raw) {
        planes.resize(raw_size);
        size_t at = 0;
        for (size_t p = 0; p < size_t{header.channels} * header.bytes; p++)
            if (!unpack_plane(tile.data, at, planes.data() + p * pixels, pixels))
                return Error::corrupt;
        if (at != tile.data.size())
            return Error::corrupt;
    }
    const size_t row_stride = size_t{picture.width} * 4;
    for (uint32_t r = 0; r < tile.height(); r++) {
        const size_t y = picture.height - 1 - (tile.y1 + r);
        uint8_t* out = picture.pixels.data() + y * row_stride + size_t{tile.x1} * 4;
        if (raw)
            raw_row(tile.data.data() + size_t{r} * width * header.channels * header.bytes, out, width, header);
        else
            plane_row(planes.data() + size_t{r} * width, pixels, out, width, header);
    }
    return Error::none;
}

}  // namespace

bool maya_iff_recognise(std::span<const uint8_t> file)
{
    return image_group(file).has_value();
}

Error maya_iff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!maya_iff_recognise(file))
        return Error::corrupt;
    const auto image = image_group(file);
    if (!image)
        return Error::corrupt;
    std::optional<Header> found;
    std::optional<iff::Group> tile_group;
    if (Error error = read_image(*image, found, tile_group); error != Error::none)
        return error;
    const Header& header = *found;
    if (header.width == 0 || header.height == 0 || header.tiles == 0)
        return Error::corrupt;
    if (Error error = limits.check(header.width, header.height); error != Error::none)
        return error;
    // A picture of alpha alone (a matte) is a variant we do not show.
    if ((header.flags & FLAG_RGB) == 0 || (header.bytes_code != BYTES_8 && header.bytes_code != BYTES_16) ||
        (header.compression != COMPRESS_NONE && header.compression != COMPRESS_RLE))
        return Error::unsupported;
    const uint64_t samples = uint64_t{header.width} * header.height * header.channels * header.bytes;
    const uint64_t most =
        header.compression == COMPRESS_RLE ? bounds::maya_rle_bytes(file.size()) : bounds::maya_raw_bytes(file.size());
    if (Error error = bounds::check(samples, most); error != Error::none)
        return error;

    std::vector<Tile> tiles;
    if (Error error = collect_tiles(*tile_group, header, tiles); error != Error::none)
        return error;
    picture.width = header.width;
    picture.height = header.height;
    picture.set_true_colour(header.alpha);
    picture.pixels = Bytes(size_t{header.width} * header.height * 4);
    std::vector<uint8_t> planes;
    for (const Tile& tile : tiles)
        if (Error error = put_tile(tile, header, planes, picture); error != Error::none)
            return error;
    return Error::none;
}

}  // namespace host

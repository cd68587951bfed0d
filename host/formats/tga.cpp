// Truevision TGA: colour-mapped, true-colour and grey pictures, uncompressed (types 1, 2, 3) or
// run-length encoded (types 9, 10, 11), with the TGA 2.0 footer and extension area.
//
//   offset  size  field                       (numbers little-endian)
//   0       1     ID length: bytes of image ID after the header
//   1       1     colour map type: 0 none, 1 present
//   2       1     image type: 1 colour-mapped, 2 true-colour, 3 grey; +8 for their RLE forms
//   3       2     first entry index: the index the colour map's first entry stands for
//   5       2     colour map length, in entries
//   7       1     colour map entry size: 15, 16, 24 or 32 bits
//   8       4     x and y origin (of the picture on a screen; not used)
//   12      2     width
//   14      2     height
//   16      1     pixel depth: 8, 15, 16, 24 or 32 bits
//   17      1     descriptor: bits 0-3 attribute (alpha) bits per pixel, bit 4 right to left, bit 5 top
//                 to bottom (else rows go bottom first), bits 6-7 interleaving (0)
//   18      ...   image ID, colour map, image data
//
// Pixels and colour map entries: 15 and 16 bits are a little-endian word A RRRRR GGGGG BBBBB (A, the
// attribute bit, only counts at 16 bits); 24 bits are B, G, R; 32 bits B, G, R, A. A colour-mapped pixel
// is an index into the map; a grey one is the level, or at 16 bits the level and then its alpha. An RLE
// packet opens with a byte whose top bit says a run (one pixel, repeated) or raw pixels, and whose low 7
// bits are the count less one: 1 to 128 pixels.
//
// A TGA 2.0 file ends in a 26-byte footer: the extension area's offset (4 bytes), the developer area's
// (4), and "TRUEVISION-XFILE.\0". The extension area is 495 bytes, opening with its size; its byte 494,
// the attributes type, says what the alpha is: 0 none, 1 and 2 undefined (to ignore or keep), 3 alpha,
// 4 premultiplied alpha.
//
// Choices where the definition leaves room, or writers stray from it:
//  - Alpha. A colour has room for attribute bits at 16 bits (the top bit, 1 bit of alpha), at 32 bits
//    (the fourth byte) and in 16-bit grey (the second byte, after the level). The descriptor's attribute
//    bits say whether they hold alpha, and the extension area what kind; where the two disagree, or the
//    descriptor is silent:
//     * a descriptor that gives the bits some alpha shows it, whatever an extension area says of "no
//       alpha": the extension area is optional and its writers leave the field at 0, while the
//       descriptor is in every file. An extension area that calls the bits undefined (1, to ignore; 2,
//       to keep) makes the picture opaque, as the definition asks; one that calls them premultiplied has
//       them divided out, as the store holds straight alpha;
//     * a 16-bit colour whose descriptor claims up to 8 attribute bits (what writers of 32-bit pictures
//       put there) has its 1 bit of alpha;
//     * a 32-bit colour whose descriptor gives no attribute bits still has alpha in its fourth byte when
//       those bytes are not all one value, over every pixel (or every colour-map entry), as Pillow,
//       ffmpeg, ImageMagick and netpbm show it: writers forget the descriptor. Bytes all of one value
//       (0, most often) carry nothing, and the picture is opaque, where those peers would show 0 as a
//       wholly clear picture. An extension area that says "alpha" or "premultiplied" gives the alpha
//       whatever the bytes; one that says "no alpha" or "undefined" keeps the picture opaque.
//     * grey of 16 bits is a level and then its alpha (GIMP and Pillow write it so, with 8 attribute
//       bits), the attribute byte being the colour's high one as at 32 bits; without attribute bits in
//       the descriptor its second byte has no meaning the definition gives, and it is not read.
//    A broken footer or extension area is left unread, never a failure: the picture does not need it.
//  - Colour-mapped pictures of 8-bit indices stay indexed, as do grey ones (over a ramp of 256 greys).
//    An index outside the colour map breaks the file. Pictures of 16-bit indices are a valid variant
//    we do not read. Grey with alpha is true colour with alpha, which the store carries.
//  - TGA 2.0 keeps every RLE packet within its row, so that rows can be found without decoding those
//    before them; files from before that rule run packets on into the next row. We take them: a file
//    that keeps the rule decodes the same either way. ImageMagick, netpbm and ffmpeg keep it. A packet
//    past the picture's last pixel breaks the file.
//  - 5-bit channels are widened to 8 by rounding, v × 255 / 31.
//  - A side of zero gives a valid but empty picture, which the framework cannot carry: such a header is
//    not taken for TGA at all, since a format without magic must be recognised strictly.

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/samples.h"

namespace host {

namespace {

constexpr size_t HEADER_BYTES = 18;

enum ImageType : uint8_t {
    MAPPED = 1,
    TRUE_COLOUR = 2,
    GREY = 3,
    RLE_MAPPED = 9,
    RLE_TRUE_COLOUR = 10,
    RLE_GREY = 11,
};
constexpr uint8_t RLE_TYPE_FLAG = 8;
constexpr uint8_t MAP_NONE = 0;
constexpr uint8_t MAP_PRESENT = 1;

constexpr uint8_t ALPHA_BITS_MASK = 0x0F;
constexpr uint8_t RIGHT_TO_LEFT = 0x10;
constexpr uint8_t TOP_TO_BOTTOM = 0x20;
constexpr uint8_t INTERLEAVE_MASK = 0xC0;

constexpr uint8_t RUN_PACKET = 0x80;
constexpr uint8_t PACKET_COUNT_MASK = 0x7F;

constexpr size_t FOOTER_BYTES = 26;
constexpr size_t SIGNATURE_AT = 8;                 // within the footer
constexpr char SIGNATURE[] = "TRUEVISION-XFILE.";  // and its NUL: 18 bytes
constexpr size_t EXTENSION_BYTES = 495;
constexpr size_t ATTRIBUTES_TYPE_AT = 494;  // within the extension area

enum AttributesType : uint8_t {
    NO_ALPHA = 0,
    UNDEFINED_IGNORE = 1,
    UNDEFINED_RETAIN = 2,
    USEFUL_ALPHA = 3,
    PREMULTIPLIED_ALPHA = 4,
};

constexpr uint16_t ATTRIBUTE_BIT_16 = 0x8000;
constexpr size_t MAX_INDICES = 256;

struct Header {
    uint8_t id_length = 0;
    uint8_t map_type = 0;
    uint8_t image_type = 0;
    uint16_t map_first = 0;
    uint16_t map_length = 0;
    uint8_t map_entry_bits = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixel_bits = 0;
    uint8_t descriptor = 0;

    uint8_t base_type() const { return image_type & ~RLE_TYPE_FLAG; }
    bool rle() const { return (image_type & RLE_TYPE_FLAG) != 0; }
    size_t pixel_bytes() const { return (pixel_bits + 7u) / 8; }
    size_t map_entry_bytes() const { return (map_entry_bits + 7u) / 8; }
    size_t map_at() const { return HEADER_BYTES + id_length; }
    size_t data_at() const { return map_at() + size_t{map_length} * map_entry_bytes(); }
    uint8_t alpha_bits() const { return descriptor & ALPHA_BITS_MASK; }
    // The bits whose colours the picture shows: the map's entries, or the pixels themselves.
    uint8_t colour_bits() const { return base_type() == MAPPED ? map_entry_bits : pixel_bits; }
};

Header read_header(std::span<const uint8_t> file)
{
    Header h;
    h.id_length = file[0];
    h.map_type = file[1];
    h.image_type = file[2];
    h.map_first = endian::le16(file, 3);
    h.map_length = endian::le16(file, 5);
    h.map_entry_bits = file[7];
    h.width = endian::le16(file, 12);
    h.height = endian::le16(file, 14);
    h.pixel_bits = file[16];
    h.descriptor = file[17];
    return h;
}

bool known_depth(uint8_t bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// With no magic to go by, every field must hold one of its defined values.
bool plausible(const Header& h)
{
    const uint8_t type = h.image_type;
    if (type != MAPPED && type != TRUE_COLOUR && type != GREY && type != RLE_MAPPED && type != RLE_TRUE_COLOUR &&
        type != RLE_GREY)
        return false;
    if (h.map_type == MAP_PRESENT) {
        if (h.map_length == 0 || !known_depth(h.map_entry_bits) || h.map_entry_bits == 8)
            return false;
    } else if (h.map_type != MAP_NONE || h.map_length != 0 || h.base_type() == MAPPED) {
        return false;
    }
    return known_depth(h.pixel_bits) && (h.descriptor & INTERLEAVE_MASK) == 0 && h.width != 0 && h.height != 0;
}

// The attribute bits that the picture's colours have room for: 1 at 16 bits, a byte at 32 bits and in
// 16-bit grey, none otherwise.
uint8_t attribute_room(const Header& h)
{
    if (h.base_type() == GREY)
        return h.pixel_bits == 16 ? 8 : 0;
    return h.colour_bits() == 16 ? 1 : h.colour_bits() == 32 ? 8 : 0;
}

// What the attribute bits hold, from the descriptor and the extension area (see the choices above).
enum class Alpha : uint8_t {
    none,           // opaque
    straight,       // alpha as stored
    premultiplied,  // alpha, the colours multiplied by it
    if_varied,      // a byte the descriptor leaves out: alpha when it is not one value throughout
};

Alpha alpha_of(const Header& h, std::optional<uint8_t> attributes)
{
    const uint8_t room = attribute_room(h);
    const bool undefined = attributes == UNDEFINED_IGNORE || attributes == UNDEFINED_RETAIN;
    const bool premultiplied = attributes == PREMULTIPLIED_ALPHA;
    if (room == 0)
        return Alpha::none;
    if (h.alpha_bits() > 0)
        return undefined ? Alpha::none : premultiplied ? Alpha::premultiplied : Alpha::straight;
    if (room == 1 || h.base_type() == GREY || undefined || attributes == NO_ALPHA)
        return Alpha::none;
    if (premultiplied)
        return Alpha::premultiplied;
    return attributes == USEFUL_ALPHA ? Alpha::straight : Alpha::if_varied;
}

// Whether every `stride`-th byte of `bytes`, from the first, is the same.
bool one_value(std::span<const uint8_t> bytes, size_t stride)
{
    for (size_t i = stride; i < bytes.size(); i += stride)
        if (bytes[i] != bytes[0])
            return false;
    return true;
}

// The extension area's attributes type, when the file has a footer that leads to a whole one.
std::optional<uint8_t> attributes_type(std::span<const uint8_t> file)
{
    if (file.size() < HEADER_BYTES + FOOTER_BYTES)
        return std::nullopt;
    const size_t footer = file.size() - FOOTER_BYTES;
    if (std::memcmp(file.data() + footer + SIGNATURE_AT, SIGNATURE, sizeof SIGNATURE) != 0)
        return std::nullopt;
    const uint32_t extension = endian::le32(file, footer);
    if (extension < HEADER_BYTES || extension > footer || footer - extension < EXTENSION_BYTES ||
        endian::le16(file, extension) < EXTENSION_BYTES)
        return std::nullopt;
    return file[extension + ATTRIBUTES_TYPE_AT];
}

uint8_t widen5(uint32_t value)
{
    return to_8_bits(value & 0x1F, 31);
}

// A colour of 15, 16, 24 or 32 bits as A, R, G, B; its alpha opaque unless `with_alpha`.
void colour_to_argb(const uint8_t* in, uint8_t bits, bool with_alpha, uint8_t* out)
{
    if (bits <= 16) {
        const uint16_t word = endian::le16(in);
        out[0] = with_alpha && (word & ATTRIBUTE_BIT_16) == 0 ? 0 : 255;
        out[1] = widen5(word >> 10u);
        out[2] = widen5(word >> 5u);
        out[3] = widen5(word);
        return;
    }
    out[0] = bits == 32 && with_alpha ? in[3] : 255;
    out[1] = in[2];
    out[2] = in[1];
    out[3] = in[0];
}

uint8_t unpremultiply(uint8_t colour, uint8_t alpha)
{
    return alpha == 0 ? colour : static_cast<uint8_t>(std::min(255u, (colour * 255u + alpha / 2u) / alpha));
}

// The pixels in file order, `Out` bytes each; every read bounded by `data`.
template <size_t Out, typename Convert>
Error decode_pixels(std::span<const uint8_t> data, const Header& h, uint8_t* out, Convert convert)
{
    const size_t in = h.pixel_bytes();
    const uint64_t pixels = uint64_t{h.width} * h.height;
    if (!h.rle()) {
        for (uint64_t i = 0; i < pixels; i++)
            convert(data.data() + i * in, out + i * Out);
        return Error::none;
    }
    size_t at = 0;
    for (uint64_t done = 0; done < pixels;) {
        if (at >= data.size())
            return Error::corrupt;
        const uint8_t packet = data[at++];
        const uint64_t count = (packet & PACKET_COUNT_MASK) + 1u;
        if (count > pixels - done)
            return Error::corrupt;
        uint8_t* first = out + done * Out;
        if ((packet & RUN_PACKET) != 0) {
            if (data.size() - at < in)
                return Error::corrupt;
            convert(data.data() + at, first);
            at += in;
            for (uint64_t i = 1; i < count; i++)
                std::memcpy(first + i * Out, first, Out);
        } else {
            if (data.size() - at < count * in)
                return Error::corrupt;
            for (uint64_t i = 0; i < count; i++)
                convert(data.data() + at + i * in, first + i * Out);
            at += count * in;
        }
        done += count;
    }
    return Error::none;
}

// Rows and pixels from the file's order into the store's, top to bottom and left to right.
void orient(const Header& h, size_t pixel_bytes, Bytes& store)
{
    const size_t row_bytes = size_t{h.width} * pixel_bytes;
    uint8_t* bytes = store.data();
    if ((h.descriptor & TOP_TO_BOTTOM) == 0)
        for (size_t top = 0, bottom = h.height - 1u; top < bottom; top++, bottom--)
            std::swap_ranges(bytes + top * row_bytes, bytes + (top + 1) * row_bytes, bytes + bottom * row_bytes);
    if ((h.descriptor & RIGHT_TO_LEFT) == 0)
        return;
    for (size_t y = 0; y < h.height; y++) {
        uint8_t* row = bytes + y * row_bytes;
        for (size_t left = 0, right = h.width - 1u; left < right; left++, right--)
            std::swap_ranges(row + left * pixel_bytes, row + (left + 1) * pixel_bytes, row + right * pixel_bytes);
    }
}

// Divides the alpha out of every ARGB pixel's colours.
void unpremultiply_all(std::span<uint8_t> argb)
{
    for (size_t i = 0; i < argb.size(); i += 4)
        for (size_t c = 1; c < 4; c++)
            argb[i + c] = unpremultiply(argb[i + c], argb[i]);
}

// Whether a 32-bit colour map's fourth bytes hold alpha: its attribute bits, told by `alpha`.
bool map_has_alpha(std::span<const uint8_t> file, const Header& h, Alpha alpha)
{
    if (alpha != Alpha::if_varied)
        return alpha != Alpha::none;
    return !one_value(file.subspan(h.map_at() + 3, size_t{h.map_length} * 4 - 3), 4);
}

// The colour map as the picture's palette, indexed by pixel value: entries below the first index are
// never named by a valid pixel, and are black.
void read_palette(std::span<const uint8_t> file, const Header& h, Alpha alpha, Picture& picture)
{
    const bool with_alpha = map_has_alpha(file, h, alpha);
    const size_t entries = std::min<size_t>(MAX_INDICES, size_t{h.map_first} + h.map_length);
    picture.palette.assign(entries, Rgb{0, 0, 0});
    std::vector<uint8_t> entry_alpha(entries, 255);
    for (size_t i = h.map_first; i < entries; i++) {
        uint8_t argb[4];
        colour_to_argb(file.data() + h.map_at() + (i - h.map_first) * h.map_entry_bytes(), h.map_entry_bits, with_alpha,
                       argb);
        if (alpha == Alpha::premultiplied)
            unpremultiply_all(argb);
        picture.palette[i] = Rgb{argb[1], argb[2], argb[3]};
        entry_alpha[i] = argb[0];
    }
    picture.set_palette_alpha(std::move(entry_alpha));
}

Error decode_indexed(std::span<const uint8_t> file, const Header& h, Alpha alpha, Picture& picture)
{
    picture.layout = Picture::Layout::chunky;
    if (h.base_type() == GREY) {
        picture.palette.resize(MAX_INDICES);
        for (size_t i = 0; i < MAX_INDICES; i++)
            picture.palette[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    } else {
        read_palette(file, h, alpha, picture);
    }
    picture.depth = static_cast<uint8_t>(std::max<size_t>(1, std::bit_width(picture.palette.size() - 1)));
    picture.pixels = Bytes(size_t{h.width} * h.height);
    const auto copy = [](const uint8_t* in, uint8_t* out) { *out = *in; };
    if (Error error = decode_pixels<1>(file.subspan(h.data_at()), h, picture.pixels.data(), copy); error != Error::none)
        return error;
    if (h.base_type() == MAPPED) {
        const size_t end = size_t{h.map_first} + h.map_length;
        for (uint8_t index : picture.pixels.span())
            if (index < h.map_first || index >= end)
                return Error::corrupt;
    }
    orient(h, 1, picture.pixels);
    return Error::none;
}

// True colour, and grey with alpha, as ARGB.
Error decode_true_colour(std::span<const uint8_t> file, const Header& h, Alpha alpha, Picture& picture)
{
    const bool with_alpha = alpha != Alpha::none;
    picture.set_true_colour(with_alpha);
    picture.pixels = Bytes(size_t{h.width} * h.height * 4);
    const auto data = file.subspan(h.data_at());
    const uint8_t bits = h.pixel_bits;
    const auto colour = [bits, with_alpha](const uint8_t* in, uint8_t* out) {
        colour_to_argb(in, bits, with_alpha, out);
    };
    const auto grey = [with_alpha](const uint8_t* in, uint8_t* out) {
        out[0] = with_alpha ? in[1] : 255;
        out[1] = out[2] = out[3] = in[0];
    };
    const Error error = h.base_type() == GREY ? decode_pixels<4>(data, h, picture.pixels.data(), grey)
                                              : decode_pixels<4>(data, h, picture.pixels.data(), colour);
    if (error != Error::none)
        return error;
    if (alpha == Alpha::if_varied && one_value(picture.pixels.span(), 4)) {
        picture.set_true_colour(false);
        if (picture.pixels.data()[0] != 255)
            for (size_t i = 0; i < picture.pixels.size(); i += 4)
                picture.pixels.data()[i] = 255;
    }
    if (alpha == Alpha::premultiplied)
        unpremultiply_all(picture.pixels.span());
    orient(h, 4, picture.pixels);
    return Error::none;
}

}  // namespace

bool tga_recognise(std::span<const uint8_t> file)
{
    return file.size() >= HEADER_BYTES && plausible(read_header(file));
}

Error tga_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!tga_recognise(file))
        return Error::corrupt;
    const Header h = read_header(file);
    const uint8_t type = h.base_type();
    const bool grey_alpha = type == GREY && h.pixel_bits == 16 && h.alpha_bits() > 0;
    if ((type == MAPPED || type == GREY) && h.pixel_bits != 8 && !grey_alpha)
        return Error::unsupported;
    // A 16-bit colour may claim the 8 attribute bits of a 32-bit one: it has its 1 bit all the same.
    const uint8_t room = attribute_room(h);
    if ((type == TRUE_COLOUR && h.pixel_bits == 8) || h.alpha_bits() > (room == 1 ? 8 : room))
        return Error::corrupt;
    if (file.size() < h.data_at())
        return Error::corrupt;
    if (Error error = limits.check(h.width, h.height); error != Error::none)
        return error;
    const uint64_t pixels = uint64_t{h.width} * h.height;
    if (h.rle()) {
        if (Error error = bounds::check(pixels, bounds::tga_rle_pixels(file.size(), h.pixel_bytes()));
            error != Error::none)
            return error;
    } else if (file.size() - h.data_at() < pixels * h.pixel_bytes()) {
        return Error::corrupt;
    }

    const Alpha alpha = alpha_of(h, attributes_type(file));
    picture.width = h.width;
    picture.height = h.height;
    if (type == TRUE_COLOUR || grey_alpha)
        return decode_true_colour(file, h, alpha, picture);
    return decode_indexed(file, h, alpha, picture);
}

}  // namespace host

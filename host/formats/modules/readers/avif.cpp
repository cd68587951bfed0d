// The AVIF reader, on libavif with its AV1 decoder: the primary image (or a sequence's first frame), 8, 10
// or 12 bits rounded to 8, with its alpha.
//
// The file is ISO-BMFF, a list of boxes: a 32-bit big-endian size (1: a 64-bit size follows the type; 0:
// to the end of the file), a four-byte type, then the contents.
//   ftyp   major brand, minor version, compatible brands; "avif" (a still image) or "avis" (a sequence)
//   meta   a full box (four bytes of version and flags) holding
//          pitm  the primary item; iinf, iloc  the items and where their data lies
//          iprp  ipco, the properties: ispe (a full box, then 32-bit width and height), av1C, pixi, colr,
//                and ipma, which item has which
//   mdat   the AV1 data
//
// Every ispe the file holds is checked against the limits before libavif sees it: libavif refuses
// pictures past its own pixel cap, which is ours, without saying why. The colour conversion is the one the
// file states (its matrix coefficients and its full or limited range), done by libavif into 8-bit ARGB.
// Premultiplied alpha is made straight by the same conversion. Exif and XMP are never read.
#include <avif/avif.h>

#include <cstring>
#include <memory>

#include "formats/avif_boxes.h"
#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace {

using avif_boxes::Box;
using avif_boxes::is;
using avif_boxes::next_box;

constexpr size_t FULL_BOX_BYTES = 4;  // version and flags
constexpr size_t ISPE_BYTES = FULL_BOX_BYTES + 8;

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

Error error_of(avifResult result)
{
    switch (result) {
    case AVIF_RESULT_OK: return Error::none;
    case AVIF_RESULT_OUT_OF_MEMORY: return Error::no_memory;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
    case AVIF_RESULT_UNSUPPORTED_DEPTH: return Error::unsupported;
    default: return Error::corrupt;
    }
}

// The contents of the first box of this type among `bytes`' boxes; empty when there is none.
std::span<const uint8_t> child(std::span<const uint8_t> bytes, const char* type)
{
    Box box;
    size_t length = 0;
    for (; next_box(bytes, box, length); bytes = bytes.subspan(length))
        if (is(box, type))
            return box.contents;
    return {};
}

// Every image spatial extent among the properties, against the limits. What does not parse is left to
// libavif to refuse.
Error check_extents(std::span<const uint8_t> file, const Limits& limits)
{
    std::span<const uint8_t> meta = child(file, "meta");
    if (meta.size() < FULL_BOX_BYTES)
        return Error::none;
    std::span<const uint8_t> properties = child(child(meta.subspan(FULL_BOX_BYTES), "iprp"), "ipco");
    Box box;
    size_t length = 0;
    for (; next_box(properties, box, length); properties = properties.subspan(length)) {
        if (!is(box, "ispe") || box.contents.size() < ISPE_BYTES)
            continue;
        const uint32_t width = endian::be32(box.contents, FULL_BOX_BYTES);
        const uint32_t height = endian::be32(box.contents, FULL_BOX_BYTES + 4);
        if (Error error = limits.check(width, height); error != Error::none)
            return error;
    }
    return Error::none;
}

// Bits read from the high end of each byte down, past the end reading as zeros (and noted).
struct BitReader {
    std::span<const uint8_t> bytes;
    uint64_t at = 0;
    bool overrun = false;

    uint32_t bits(uint32_t count)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; i++, at++) {
            const bool inside = at / 8 < bytes.size();
            overrun = overrun || !inside;
            value = value << 1 | (inside ? (bytes[at / 8] >> (7 - at % 8)) & 1u : 0u);
        }
        return value;
    }
    // An unsigned variable-length code: leading zeros, a one, then that many bits.
    void skip_uvlc()
    {
        uint32_t zeros = 0;
        while (zeros < 32 && bits(1) == 0 && !overrun)
            zeros++;
        bits(zeros);
    }
};

constexpr uint32_t OBU_SEQUENCE_HEADER = 1;
constexpr uint32_t SEQ_LEVEL_WITH_TIER = 7;

// The operating points of a full sequence header, read past.
void skip_operating_points(BitReader& reader)
{
    bool decoder_model = false;
    uint32_t delay_bits = 0;
    if (reader.bits(1)) {    // timing_info_present_flag
        reader.bits(32);     // num_units_in_display_tick
        reader.bits(32);     // time_scale
        if (reader.bits(1))  // equal_picture_interval
            reader.skip_uvlc();
        decoder_model = reader.bits(1) != 0;
        if (decoder_model) {
            delay_bits = reader.bits(5) + 1;  // buffer_delay_length_minus_1
            reader.bits(32);                  // num_units_in_decoding_tick
            reader.bits(10);                  // two more lengths
        }
    }
    const bool initial_delay = reader.bits(1) != 0;
    const uint32_t points = reader.bits(5) + 1;
    for (uint32_t i = 0; i < points && !reader.overrun; i++) {
        reader.bits(12);  // operating_point_idc
        if (reader.bits(5) > SEQ_LEVEL_WITH_TIER)
            reader.bits(1);
        if (decoder_model && reader.bits(1))
            reader.bits(2 * delay_bits + 1);
        if (initial_delay && reader.bits(1))
            reader.bits(4);
    }
}

// The largest frame that the sequence header among the OBUs at the start of `obu` allows (after any
// temporal delimiter, which avifenc writes first), or false when there is none.
bool largest_frame(std::span<const uint8_t> obu, uint32_t& width, uint32_t& height)
{
    constexpr int MOST_OBUS_BEFORE = 4;
    size_t at = 0;
    for (int count = 0;; count++) {
        if (count == MOST_OBUS_BEFORE || at + 1 >= obu.size())
            return false;
        const uint8_t header = obu[at];
        at += 1 + (header >> 2 & 1);  // the extension byte, if any
        uint64_t size = 0;
        if (header >> 1 & 1) {  // a LEB128 size follows
            for (int shift = 0; at < obu.size() && shift < 56; shift += 7) {
                size |= uint64_t{obu[at] & 0x7Fu} << shift;
                if ((obu[at++] & 0x80) == 0)
                    break;
            }
        }
        if ((header >> 3 & 0xF) == OBU_SEQUENCE_HEADER)
            break;
        if ((header >> 1 & 1) == 0 || size > obu.size() - std::min(at, obu.size()))
            return false;
        at += size_t(size);
    }
    if (at >= obu.size())
        return false;
    BitReader reader{obu.subspan(at)};
    reader.bits(4);  // seq_profile, still_picture
    if (reader.bits(1))
        reader.bits(5);  // a reduced header's seq_level_idx
    else
        skip_operating_points(reader);
    const uint32_t width_bits = reader.bits(4) + 1;
    const uint32_t height_bits = reader.bits(4) + 1;
    width = reader.bits(width_bits) + 1;
    height = reader.bits(height_bits) + 1;
    return !reader.overrun;
}

// A big-endian number of 0, 2, 4 or 8 bytes, moving `at` past it; false when it runs off the end.
bool take(std::span<const uint8_t> bytes, size_t& at, size_t size, uint64_t& value)
{
    if (size > bytes.size() || at > bytes.size() - size)
        return false;
    value = 0;
    for (size_t i = 0; i < size; i++)
        value = value << 8 | bytes[at + i];
    at += size;
    return true;
}

// Where the primary item's data starts in the file, from pitm and iloc; false when it is not plainly in
// the file (in idat, or another file).
bool primary_data(std::span<const uint8_t> meta, uint64_t& offset)
{
    const std::span<const uint8_t> pitm = child(meta, "pitm");
    const std::span<const uint8_t> iloc = child(meta, "iloc");
    uint64_t primary = 0;
    size_t at = FULL_BOX_BYTES;
    if (pitm.size() < FULL_BOX_BYTES || !take(pitm, at, pitm[0] == 0 ? 2 : 4, primary) || iloc.size() < 6)
        return false;
    const uint8_t version = iloc[0];
    const size_t offset_size = iloc[4] >> 4, length_size = iloc[4] & 0xF, base_size = iloc[5] >> 4;
    const size_t index_size = version >= 1 ? iloc[5] & 0xF : 0;
    uint64_t items = 0;
    at = 6;
    if (!take(iloc, at, version < 2 ? 2 : 4, items))
        return false;
    for (uint64_t i = 0; i < items; i++) {
        uint64_t id = 0, method = 0, reference = 0, base = 0, extents = 0, extent = 0, ignored = 0;
        if (!take(iloc, at, version < 2 ? 2 : 4, id) || (version >= 1 && !take(iloc, at, 2, method)) ||
            !take(iloc, at, 2, reference) || !take(iloc, at, base_size, base) || !take(iloc, at, 2, extents))
            return false;
        for (uint64_t e = 0; e < extents; e++) {
            if (!take(iloc, at, index_size, ignored) || !take(iloc, at, offset_size, e == 0 ? extent : ignored) ||
                !take(iloc, at, length_size, ignored))
                return false;
        }
        if (id == primary) {
            offset = base + extent;
            return (method & 0xF) == 0 && reference == 0 && extents > 0;
        }
    }
    return false;
}

// True when an item of the file is a grid, whose picture is tiled from cells of their own size.
bool has_grid(std::span<const uint8_t> meta)
{
    std::span<const uint8_t> infos = child(meta, "iinf");
    if (infos.size() < FULL_BOX_BYTES)
        return false;
    const size_t count_bytes = infos[0] == 0 ? 2 : 4;
    if (infos.size() < FULL_BOX_BYTES + count_bytes)
        return false;
    infos = infos.subspan(FULL_BOX_BYTES + count_bytes);
    Box box;
    size_t length = 0;
    for (; next_box(infos, box, length); infos = infos.subspan(length)) {
        // infe version 2: item_ID (16 bits), item_protection_index (16), item_type; version 3: a 32-bit ID.
        if (!is(box, "infe") || box.contents.size() < FULL_BOX_BYTES)
            continue;
        const size_t type_at = FULL_BOX_BYTES + (box.contents[0] >= 3 ? 4 : 2) + 2;
        if (box.contents[0] >= 2 && box.contents.size() >= type_at + 4 &&
            std::memcmp(box.contents.data() + type_at, "grid", 4) == 0)
            return true;
    }
    return false;
}

// A single-image picture must fit the frames its AV1 sequence header allows: libavif would otherwise
// stretch the image to its container's claim with pixels the stream never coded.
Error check_against_stream(std::span<const uint8_t> file, uint32_t width, uint32_t height)
{
    std::span<const uint8_t> meta = child(file, "meta");
    if (meta.size() < FULL_BOX_BYTES || has_grid(meta.subspan(FULL_BOX_BYTES)))
        return Error::none;
    uint64_t offset = 0;
    uint32_t most_width = 0;
    uint32_t most_height = 0;
    if (!primary_data(meta.subspan(FULL_BOX_BYTES), offset) || offset >= file.size() ||
        !largest_frame(file.subspan(size_t(offset)), most_width, most_height))
        return Error::none;
    return width > most_width || height > most_height ? Error::corrupt : Error::none;
}

// libavif's conversion into the store: RGBA with alpha, RGB without, as avifdec asks for (libavif takes
// other routes, which round differently, for the other layouts), then spread to ARGB in place.
Error convert(const avifImage& image, Picture& picture)
{
    const bool alpha = image.alphaPlane != nullptr;
    picture.width = image.width;
    picture.height = image.height;
    picture.set_true_colour(alpha);
    picture.pixels = Bytes(size_t{image.width} * image.height * 4);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    rgb.pixels = picture.pixels.data();
    rgb.rowBytes = image.width * (alpha ? 4 : 3);
    if (Error error = error_of(avifImageYUVToRGB(&image, &rgb)); error != Error::none)
        return error;
    // From the last pixel back, so that no pixel is overwritten before it is moved.
    uint8_t* bytes = picture.pixels.data();
    const size_t step = alpha ? 4 : 3;
    for (size_t i = size_t{image.width} * image.height; i-- > 0;) {
        const uint8_t* from = bytes + i * step;
        uint8_t* to = bytes + i * 4;
        const uint8_t a = alpha ? from[3] : 255;
        const uint8_t r = from[0], g = from[1], b = from[2];
        to[0] = a, to[1] = r, to[2] = g, to[3] = b;
    }
    return Error::none;
}

}  // namespace

Error avif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (Error error = check_extents(file, limits); error != Error::none)
        return error;
    const std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
    if (!decoder)
        return Error::no_memory;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Its pixel cap stays, and is ours; its side cap of 32768 would refuse pictures that the limits allow.
    decoder->imageDimensionLimit = 0;
    if (Error error = error_of(avifDecoderSetIOMemory(decoder.get(), file.data(), file.size())); error != Error::none)
        return error;
    if (Error error = error_of(avifDecoderParse(decoder.get())); error != Error::none)
        return error;
    const uint32_t width = decoder->image->width;
    const uint32_t height = decoder->image->height;
    if (Error error = limits.check(width, height); error != Error::none)
        return error;
    if (Error error = bounds::check(uint64_t{width} * height, bounds::avif_pixels(file.size())); error != Error::none)
        return error;
    if (Error error = check_against_stream(file, width, height); error != Error::none)
        return error;
    if (Error error = error_of(avifDecoderNextImage(decoder.get())); error != Error::none)
        return error;
    // The AV1 frame must be the picture its container announced.
    if (decoder->image->width != width || decoder->image->height != height)
        return Error::corrupt;
    return convert(*decoder->image, picture);
}

}  // namespace host

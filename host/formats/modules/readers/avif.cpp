// The AVIF reader, on libavif with its AV1 decoder: the primary image (or a sequence's first frame), 8, 10
// or 12 bits rounded to 8, with its alpha.
//
// The file is ISO-BMFF, a list of boxes: a 32-bit big-endian size (1: a 64-bit size follows the type; 0:
// to the end of the file), a four-byte type, then the contents.
//   ftyp   major brand, minor version, compatible brands; "avif" (a still image) or "avis" (a sequence)
//   meta   a full box (four bytes of version and flags) holding
//          pitm  the primary item; iinf, iloc  the items and where their data lies
//          iprp  ipco, the properties: ispe (a full box, then 32-bit width and height), av1C, pixi, colr,
//                the transformative clap, irot and imir; and ipma, which item has which, in order
//          iref  references between items: dimg, a grid's tiles in the order they fill it
//   moov   a sequence's tracks (brand "avis")
//   mdat   the AV1 data
//
// Every ispe the file holds is checked against the limits before libavif sees it: libavif refuses
// pictures past its own pixel cap, which is ours, without saying why. The colour conversion is the one the
// file states (its matrix coefficients and its full or limited range), done by libavif into 8-bit ARGB.
// Premultiplied alpha is made straight by the same conversion. Exif and XMP are never read. The picture is
// the one meant to be shown: cropped, turned and mirrored by its transformative properties (see "The picture
// as it is meant to be shown" below), its header giving the shown size.
#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/cores.h"
#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/modules/avif_boxes.h"
#include "formats/modules/avif_items.h"
#include "formats/modules/memory_probe.h"
#include "formats/modules/module.h"
#include "formats/modules/quiet.h"
#include "formats/modules/readers/avif_convert.h"

namespace host {

namespace {

using avif::convert;
using avif::error_of;
using avif_boxes::Box;
using avif_boxes::is;
using avif_boxes::next_box;
using avif_items::child;
using avif_items::FULL_BOX_BYTES;
using avif_items::take;
constexpr size_t ISPE_BYTES = FULL_BOX_BYTES + 8;

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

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

// Where the primary item's data starts in the file, from pitm and iloc; false when it is not plainly in
// the file (in idat, or another file).
bool primary_data(std::span<const uint8_t> meta, uint64_t& offset)
{
    const std::span<const uint8_t> iloc = child(meta, "iloc");
    const std::optional<uint64_t> primary = avif_items::primary_item(meta);
    if (!primary || iloc.size() < 6)
        return false;
    const uint8_t version = iloc[0];
    const size_t offset_size = iloc[4] >> 4, length_size = iloc[4] & 0xF, base_size = iloc[5] >> 4;
    const size_t index_size = version >= 1 ? iloc[5] & 0xF : 0;
    uint64_t items = 0;
    size_t at = 6;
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
        if (id == *primary) {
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

// The coded picture is turned into the shown one by its transformative properties: clap crops it to its
// clean aperture, irot turns it anticlockwise by quarter turns, imir mirrors it. HEIF applies them in the
// order in which the item's association lists them; MIAF, and so every AVIF, must list them clean
// aperture, rotation, mirror, which is the order taken where no list says otherwise (a sequence's track).
// imir's one bit: 0 exchanges top and bottom, 1 left and right. The box's first draft read the bit the
// other way round (0: about a vertical axis); its final text, libheif, and libavif since it renamed the
// field from axis to mode (0.9.1) read it this way, and so write it.

// Where each pixel of the picture transformed so far comes from in the coded one: x' = ax + by + c,
// y' = dx + ey + f.
struct Mapping {
    int64_t a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    uint32_t width = 0, height = 0;

    // One more step, given as where its pixel (x, y) lies in the picture before it.
    void then(int64_t a2, int64_t b2, int64_t c2, int64_t d2, int64_t e2, int64_t f2)
    {
        *this = {a * a2 + b * d2, a * b2 + b * e2, a * c2 + b * f2 + c,
                 d * a2 + e * d2, d * b2 + e * e2, d * c2 + e * f2 + f,
                 width,           height};
    }
    bool keeps(uint32_t coded_width, uint32_t coded_height) const
    {
        return a == 1 && b == 0 && c == 0 && d == 0 && e == 1 && f == 0 && width == coded_width &&
               height == coded_height;
    }
    void crop(const avifCropRect& rect)
    {
        then(1, 0, rect.x, 0, 1, rect.y);
        width = rect.width, height = rect.height;
    }
    void turn_anticlockwise()
    {
        then(0, -1, int64_t{width} - 1, 1, 0, 0);
        std::swap(width, height);
    }
    void mirror(uint8_t axis)
    {
        if (axis == 0)
            then(1, 0, 0, 0, -1, int64_t{height} - 1);
        else
            then(-1, 0, int64_t{width} - 1, 0, 1, 0);
    }
};

uint8_t mirror_axis(const avifImageMirror& imir)
{
#if AVIF_VERSION >= 1000000
    return imir.axis;
#else
    return imir.mode;
#endif
}

// The transformative properties that libavif found, in the order in which they apply.
std::vector<avifTransformFlag> transform_order(std::span<const uint8_t> file, avifTransformFlags flags)
{
    constexpr std::pair<avifTransformFlag, const char*> known[] = {
        {AVIF_TRANSFORM_CLAP, "clap"}, {AVIF_TRANSFORM_IROT, "irot"}, {AVIF_TRANSFORM_IMIR, "imir"}};
    std::vector<avifTransformFlag> listed;
    const std::span<const uint8_t> meta = avif_items::meta_of(file);
    if (const std::optional<uint64_t> primary = avif_items::primary_item(meta))
        for (const avif_items::Association& association : avif_items::associations(meta, *primary))
            for (const auto& [flag, name] : known)
                if (std::memcmp(association.type.data(), name, 4) == 0 && (flags & flag) != 0 &&
                    std::find(listed.begin(), listed.end(), flag) == listed.end())
                    listed.push_back(flag);
    std::vector<avifTransformFlag> miaf;
    for (const auto& [flag, name] : known)
        if ((flags & flag) != 0)
            miaf.push_back(flag);
    return listed.size() == miaf.size() ? listed : miaf;
}

// The shown picture's mapping from the coded one; corrupt when the clean aperture is not whole pixels
// within the picture. Chroma subsampling places no bound on the crop: the RGB picture is cropped.
Error shown_mapping(std::span<const uint8_t> file, const avifImage& image, Mapping& mapping)
{
    mapping.width = image.width;
    mapping.height = image.height;
    for (const avifTransformFlag flag : transform_order(file, image.transformFlags)) {
        if (flag == AVIF_TRANSFORM_CLAP) {
            avifCropRect rect;
            avifDiagnostics diagnostics;
            if (!avifCropRectConvertCleanApertureBox(&rect, &image.clap, mapping.width, mapping.height,
                                                     AVIF_PIXEL_FORMAT_YUV444, &diagnostics))
                return Error::corrupt;
            mapping.crop(rect);
        } else if (flag == AVIF_TRANSFORM_IROT) {
            for (uint8_t turn = 0; turn < (image.irot.angle & 3); turn++)
                mapping.turn_anticlockwise();
        } else {
            mapping.mirror(mirror_axis(image.imir) & 1);
        }
    }
    return Error::none;
}

// The coded picture's ARGB pixels, `coded_width` a row, into the shown picture.
void show(const Bytes& coded, uint32_t coded_width, const Mapping& mapping, Picture& picture)
{
    picture.width = mapping.width;
    picture.height = mapping.height;
    picture.pixels = Bytes(size_t{mapping.width} * mapping.height * 4);
    const uint8_t* from = coded.data();
    uint8_t* to = picture.pixels.data();
    for (int64_t y = 0; y < mapping.height; y++) {
        int64_t x0 = mapping.b * y + mapping.c, y0 = mapping.e * y + mapping.f;
        for (uint32_t x = 0; x < mapping.width; x++, x0 += mapping.a, y0 += mapping.d, to += 4)
            std::memcpy(to, from + (size_t(y0) * coded_width + size_t(x0)) * 4, 4);
    }
}

// A valid file that libavif cannot read, which it reports as broken: a grid with a tile in two cells, or
// a primary item with an essential property that libavif does not know (HEIF has a reader that does not
// understand such a property leave the item unshown).
Error refusal(std::span<const uint8_t> file, avifResult result)
{
    if (result == AVIF_RESULT_OK)
        return Error::none;
    const std::span<const uint8_t> meta = avif_items::meta_of(file);
    if ((result == AVIF_RESULT_INVALID_IMAGE_GRID && avif_items::has_shared_tile(avif_items::grids(meta))) ||
        avif_items::primary_needs_unknown_property(meta))
        return Error::unsupported;
    return error_of(result);
}

// What an AV1 codec needs at least to decode a frame: a few frames of 16-bit 4:2:0 planes (3 bytes a pixel)
// and its buffers. A codec that failed where this much cannot be had now most likely failed for want of it.
constexpr uint64_t AV1_CODEC_FRAMES = 4;
constexpr uint64_t AV1_FRAME_BYTES_PER_PIXEL = 3;
constexpr uint64_t AV1_CODEC_BUFFER_BYTES = uint64_t{16} << 20;
size_t codec_bytes(uint32_t width, uint32_t height)
{
    return size_t(uint64_t{width} * height * AV1_FRAME_BYTES_PER_PIXEL * AV1_CODEC_FRAMES + AV1_CODEC_BUFFER_BYTES);
}

}  // namespace

Error read_avif(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    // dav1d tells a broken stream on standard error, through no logger that libavif lets us give it.
    const quiet::StderrToNowhere quiet;
    if (Error error = check_extents(file, limits); error != Error::none)
        return error;
    avif_items::put_tiles_in_reference_order(file);
    avif_items::hide_tracks_without_pictures(file);
    const std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
    if (!decoder)
        return Error::no_memory;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Its pixel cap stays, and is ours; its side cap of 32768 would refuse pictures that the limits allow.
    decoder->imageDimensionLimit = 0;
    // dav1d decodes tiles and frames on as many threads as it is given; libavif gives it one unless told.
    decoder->maxThreads = static_cast<int>(usable_cores());
    if (Error error = error_of(avifDecoderSetIOMemory(decoder.get(), file.data(), file.size())); error != Error::none)
        return error;
    if (Error error = refusal(file, avifDecoderParse(decoder.get())); error != Error::none)
        return error;
    const uint32_t width = decoder->image->width;
    const uint32_t height = decoder->image->height;
    if (Error error = limits.check(width, height); error != Error::none)
        return error;
    if (Error error = bounds::check(uint64_t{width} * height, bounds::avif_pixels(file.size())); error != Error::none)
        return error;
    if (Error error = check_against_stream(file, width, height); error != Error::none)
        return error;
    Mapping mapping;
    if (Error error = shown_mapping(file, *decoder->image, mapping); error != Error::none)
        return error;
    if (Error error = refusal(file, avifDecoderNextImage(decoder.get())); error != Error::none)
        return error == Error::corrupt && memory_short(codec_bytes(width, height)) ? Error::no_memory : error;
    // The AV1 frame must be the picture its container announced.
    const avifImage& image = *decoder->image;
    if (image.width != width || image.height != height)
        return Error::corrupt;
    picture.set_true_colour(image.alphaPlane != nullptr);
    Bytes coded;
    if (Error error = convert(image, coded); error != Error::none)
        return error;
    if (mapping.keeps(width, height)) {
        picture.width = width;
        picture.height = height;
        picture.pixels = std::move(coded);
    } else {
        show(coded, width, mapping, picture);
    }
    return Error::none;
}

}  // namespace host

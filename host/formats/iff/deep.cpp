// IFF FORM DEEP (TVPaint, XiPaint): chunky pixels of any mix of elements, red, green, blue and alpha
// among them, each of its own depth.
//
//   FORM size DEEP        the group (formats/iff/iff.h walks it)
//     DGBL  8 bytes       0 display width u16 | 2 display height u16 | 4 compression u16 |
//                         6 x aspect u8 | 7 y aspect u8; required, before the pixels. The definition
//                         has it first, but a LIST's PROP DEEP may give the DPEL while each FORM gives
//                         its own DGBL, so we hold it only to coming before the DBOD
//     DPEL  4 + 4n bytes  0 element count n u32, then per element: type u16 | bit depth u16, in the
//                         order they are stored; required, before the pixels
//     DLOC  8 bytes       0 width u16 | 2 height u16 | 4 x i16 | 6 y i16: the size of the DBOD that
//                         follows; without one, the display size
//     TVDC  32 bytes      16 deltas i16, for compression 5
//     DBOD                the pixels; a file of several (the frames of an animation) gives its first
//     DCHG                the frame rate between DBODs; not read
//   A later DGBL, DPEL, DLOC or TVDC replaces an earlier one.
//
//   A pixel holds its elements most significant bit first, padded to whole bytes; rows are not padded.
//   Compressions: 0 none; 1 run length; 2 Huffman, 3 dynamic Huffman and 4 JPEG, which are defined by
//   name alone and not read; 5 TVDC.
//   - Run length is ByteRun1 over whole pixels: a control byte 0..127 copies that many plus one pixels,
//     -1..-127 repeats the next pixel one minus that many times, -128 does nothing. The definition leaves
//     its unit unsaid; TVPaint's files, as ffmpeg reads them, run over pixels, and a run may go on into
//     the next row.
//   - TVDC packs each row element by element, a line of the row's values of one element, starting from
//     0 and from a whole byte. Each nibble indexes the table and its delta is added to the value (modulo
//     256), which is the next pixel's; a zero delta is followed by a nibble that repeats the value that
//     many more times. It is defined on 8-bit elements alone.
//
// Red, green and blue make the picture, each once; alpha is read when there is one, and the other
// elements (the printing inks, masks, z-buffers and keys) are passed over, as the definition allows. An
// element of fewer or more than 8 bits is scaled to 8 with rounding. The picture is the DBOD's, at its
// own size: DLOC's position on the display is not applied.
#include <array>
#include <cstring>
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

namespace dgbl {
constexpr size_t WIDTH = 0;
constexpr size_t HEIGHT = 2;
constexpr size_t COMPRESSION = 4;
constexpr size_t SIZE = 8;
}  // namespace dgbl

namespace dpel {
constexpr size_t COUNT = 0;
constexpr size_t FIRST = 4;
constexpr size_t ELEMENT_BYTES = 4;  // type u16, depth u16
constexpr size_t DEPTH = 2;
}  // namespace dpel

namespace dloc {
constexpr size_t WIDTH = 0;
constexpr size_t HEIGHT = 2;
constexpr size_t SIZE = 8;
}  // namespace dloc

constexpr size_t TVDC_DELTAS = 16;
constexpr size_t TVDC_SIZE = TVDC_DELTAS * 2;

enum Compression : uint16_t { NONE = 0, RUN_LENGTH = 1, HUFFMAN = 2, DYNAMIC_HUFFMAN = 3, JPEG = 4, TVDC = 5 };

// DPEL element types that the picture uses.
constexpr uint16_t TYPE_RED = 1;
constexpr uint16_t TYPE_GREEN = 2;
constexpr uint16_t TYPE_BLUE = 3;
constexpr uint16_t TYPE_ALPHA = 4;

constexpr uint16_t MAX_ELEMENT_DEPTH = 16;
constexpr int8_t BYTE_RUN_1_NO_OP = -128;

// The picture's channels, in the order of its ARGB pixels.
enum Channel : uint8_t { ALPHA = 0, RED = 1, GREEN = 2, BLUE = 3, CHANNELS = 4, NO_CHANNEL = CHANNELS };

Channel channel_of(uint16_t type)
{
    switch (type) {
    case TYPE_RED: return RED;
    case TYPE_GREEN: return GREEN;
    case TYPE_BLUE: return BLUE;
    case TYPE_ALPHA: return ALPHA;
    default: return NO_CHANNEL;
    }
}

struct Form {
    std::span<const uint8_t> dgbl, dpel, dloc, tvdc, dbod;
};

// The chunks before the DBOD, and the least each must hold.
struct Property {
    char id[5];
    size_t least;
    std::span<const uint8_t> Form::*field;
};
constexpr Property PROPERTIES[] = {{"DGBL", dgbl::SIZE, &Form::dgbl},
                                   {"DPEL", dpel::FIRST, &Form::dpel},
                                   {"DLOC", dloc::SIZE, &Form::dloc},
                                   {"TVDC", TVDC_SIZE, &Form::tvdc}};

Error read_form(std::span<const uint8_t> file, Form& form)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    if (!iff::is(group->type, "DEEP"))
        return Error::unsupported;
    auto chunks = group->chunks();
    while (const auto chunk = chunks.next()) {
        if (!chunk->complete)
            return Error::corrupt;
        if (iff::is(chunk->id, "DBOD")) {
            if (form.dgbl.empty() || form.dpel.empty())
                return Error::corrupt;
            form.dbod = chunk->data;
            return Error::none;
        }
        for (const Property& property : PROPERTIES) {
            if (!iff::is(chunk->id, property.id))
                continue;
            if (chunk->size < property.least)
                return Error::corrupt;
            form.*property.field = chunk->data;
        }
    }
    return Error::corrupt;
}

// Where one of the picture's channels lies in a pixel.
struct Sample {
    bool present = false;
    uint32_t bit = 0;  // from the pixel's first bit
    uint16_t depth = 0;
};

struct Plan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t compression = NONE;
    uint32_t elements = 0;
    uint64_t pixel_bytes = 0;
    bool byte_elements = true;  // every element 8 bits
    std::array<Sample, CHANNELS> samples{};
    std::array<uint8_t, TVDC_DELTAS> deltas{};  // modulo 256, as they are added
};

// The elements of DPEL: where each channel lies, and how many bytes a pixel takes.
Error plan_elements(std::span<const uint8_t> chunk, Plan& plan)
{
    const uint64_t count = be32(chunk, dpel::COUNT);
    if (count == 0 || count > (chunk.size() - dpel::FIRST) / dpel::ELEMENT_BYTES)
        return Error::corrupt;
    plan.elements = static_cast<uint32_t>(count);
    uint64_t bits = 0;
    for (size_t e = 0; e < count; e++) {
        const size_t at = dpel::FIRST + e * dpel::ELEMENT_BYTES;
        const uint16_t depth = be16(chunk, at + dpel::DEPTH);
        if (depth == 0)
            return Error::corrupt;
        if (depth > MAX_ELEMENT_DEPTH)
            return Error::unsupported;
        plan.byte_elements = plan.byte_elements && depth == 8;
        if (const Channel channel = channel_of(be16(chunk, at)); channel != NO_CHANNEL) {
            if (plan.samples[channel].present)
                return Error::corrupt;
            plan.samples[channel] = Sample{true, static_cast<uint32_t>(bits), depth};
        }
        bits += depth;
    }
    if (!plan.samples[RED].present || !plan.samples[GREEN].present || !plan.samples[BLUE].present)
        return Error::unsupported;
    plan.pixel_bytes = (bits + 7) / 8;
    return Error::none;
}

// The checks in one block: the header's numbers, the variants we read, the limits and the bound on
// what the file can carry.
Error check_form(const Form& form, uint64_t file_bytes, const Limits& limits, Plan& plan)
{
    const std::span<const uint8_t> size = form.dloc.empty() ? form.dgbl : form.dloc;
    plan.width = be16(size, form.dloc.empty() ? dgbl::WIDTH : dloc::WIDTH);
    plan.height = be16(size, form.dloc.empty() ? dgbl::HEIGHT : dloc::HEIGHT);
    if (plan.width == 0 || plan.height == 0)
        return Error::corrupt;
    plan.compression = be16(form.dgbl, dgbl::COMPRESSION);
    if (plan.compression != NONE && plan.compression != RUN_LENGTH && plan.compression != TVDC)
        return Error::unsupported;
    if (Error error = plan_elements(form.dpel, plan); error != Error::none)
        return error;
    if (plan.compression == TVDC) {
        if (form.tvdc.empty())
            return Error::corrupt;
        if (!plan.byte_elements)
            return Error::unsupported;
        for (size_t d = 0; d < TVDC_DELTAS; d++)
            plan.deltas[d] = static_cast<uint8_t>(be16(form.tvdc, 2 * d));
    }
    if (Error error = limits.check(plan.width, plan.height); error != Error::none)
        return error;
    const uint64_t pixels = uint64_t{plan.width} * plan.height;
    const uint64_t least = plan.compression == NONE ? bounds::deep_uncompressed_bytes(pixels, plan.pixel_bytes)
                           : plan.compression == RUN_LENGTH
                               ? bounds::deep_run_length_bytes(pixels, plan.pixel_bytes)
                               : bounds::deep_tvdc_bytes(plan.height, plan.elements, plan.width);
    return bounds::check(least, file_bytes);
}

// One channel's value in a pixel, scaled to 8 bits.
uint8_t sample_of(const uint8_t* pixel, const Sample& sample)
{
    const uint32_t first = sample.bit / 8;
    if (sample.depth == 8 && sample.bit % 8 == 0)
        return pixel[first];
    // At most 16 bits, so at most three bytes hold them.
    const uint32_t last = (sample.bit + sample.depth - 1) / 8;
    uint32_t window = 0;
    for (uint32_t b = first; b <= last; b++)
        window = window << 8 | pixel[b];
    const uint32_t max = (uint32_t{1} << sample.depth) - 1;
    const uint32_t value = (window >> ((last + 1) * 8 - sample.bit - sample.depth)) & max;
    return to_8_bits(value, max);
}

void to_argb(const Plan& plan, const uint8_t* pixel, uint8_t* argb)
{
    for (size_t c = 0; c < CHANNELS; c++)
        argb[c] = plan.samples[c].present ? sample_of(pixel, plan.samples[c]) : 255;
}

Error decode_uncompressed(const Plan& plan, std::span<const uint8_t> body, uint8_t* out, uint64_t pixels)
{
    if (body.size() / plan.pixel_bytes < pixels)
        return Error::corrupt;
    for (uint64_t i = 0; i < pixels; i++)
        to_argb(plan, body.data() + i * plan.pixel_bytes, out + i * 4);
    return Error::none;
}

Error decode_run_length(const Plan& plan, std::span<const uint8_t> body, uint8_t* out, uint64_t pixels)
{
    const uint64_t bytes = plan.pixel_bytes;
    size_t at = 0;
    uint64_t filled = 0;
    while (filled < pixels) {
        if (at >= body.size())
            return Error::corrupt;
        const auto control = static_cast<int8_t>(body[at++]);
        if (control == BYTE_RUN_1_NO_OP)
            continue;
        const uint64_t count = control >= 0 ? uint64_t(control) + 1 : uint64_t(1 - control);
        const uint64_t stored = control >= 0 ? count : 1;
        if (count > pixels - filled || (body.size() - at) / bytes < stored)
            return Error::corrupt;
        for (uint64_t i = 0; i < stored; i++)
            to_argb(plan, body.data() + at + i * bytes, out + (filled + i) * 4);
        for (uint64_t i = stored; i < count; i++)
            std::memcpy(out + (filled + i) * 4, out + filled * 4, 4);
        at += stored * bytes;
        filled += count;
    }
    return Error::none;
}

// One TVDC line of `line.size()` values from the nibbles at `at`, which moves on to the next whole byte.
Error tvdc_line(const Plan& plan, std::span<const uint8_t> body, size_t& at, std::span<uint8_t> line)
{
    size_t nibble = at * 2;
    auto next = [&](uint32_t& value) {
        if (nibble / 2 >= body.size())
            return false;
        const uint8_t byte = body[nibble / 2];
        value = nibble++ % 2 == 0 ? byte >> 4 : byte & 0xF;
        return true;
    };
    uint8_t value = 0;
    for (size_t x = 0; x < line.size();) {
        uint32_t index = 0;
        if (!next(index))
            return Error::corrupt;
        value = static_cast<uint8_t>(value + plan.deltas[index]);
        line[x++] = value;
        if (plan.deltas[index] != 0)
            continue;
        uint32_t repeat = 0;
        if (!next(repeat) || repeat > line.size() - x)
            return Error::corrupt;
        std::memset(line.data() + x, value, repeat);
        x += repeat;
    }
    at = (nibble + 1) / 2;
    return Error::none;
}

Error decode_tvdc(const Plan& plan, std::span<const uint8_t> dpel_chunk, std::span<const uint8_t> body, uint8_t* out)
{
    // Each pixel's channels default to opaque black until their lines fill them.
    std::memset(out, 0, size_t{plan.width} * plan.height * 4);
    std::vector<uint8_t> line(plan.width);
    size_t at = 0;
    for (uint32_t y = 0; y < plan.height; y++) {
        uint8_t* row = out + size_t{y} * plan.width * 4;
        for (uint32_t e = 0; e < plan.elements; e++) {
            if (Error error = tvdc_line(plan, body, at, line); error != Error::none)
                return error;
            const Channel channel = channel_of(be16(dpel_chunk, dpel::FIRST + size_t{e} * dpel::ELEMENT_BYTES));
            if (channel == NO_CHANNEL)
                continue;
            for (uint32_t x = 0; x < plan.width; x++)
                row[size_t{x} * 4 + channel] = line[x];
        }
        if (!plan.samples[ALPHA].present)
            for (uint32_t x = 0; x < plan.width; x++)
                row[size_t{x} * 4 + ALPHA] = 255;
    }
    return Error::none;
}

}  // namespace

bool deep_recognise(std::span<const uint8_t> file)
{
    return iff::opens_form(file, {"DEEP"});
}

Error deep_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!deep_recognise(file))
        return Error::corrupt;
    Form form;
    if (Error error = read_form(file, form); error != Error::none)
        return error;
    Plan plan;
    if (Error error = check_form(form, file.size(), limits, plan); error != Error::none)
        return error;

    const uint64_t pixels = uint64_t{plan.width} * plan.height;
    picture.width = plan.width;
    picture.height = plan.height;
    picture.pixels = Bytes(pixels * 4);
    uint8_t* out = picture.pixels.data();
    Error error = plan.compression == NONE         ? decode_uncompressed(plan, form.dbod, out, pixels)
                  : plan.compression == RUN_LENGTH ? decode_run_length(plan, form.dbod, out, pixels)
                                                   : decode_tvdc(plan, form.dpel, form.dbod, out);
    if (error != Error::none)
        return error;
    picture.set_true_colour(plan.samples[ALPHA].present);
    return Error::none;
}

}  // namespace host

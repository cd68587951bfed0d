// CD-i pictures in IFF (FORM IMAG, from the CD-i authoring tools): palette, run-length, delta-YUV and
// RGB pictures.
//
//   FORM size IMAG      the group (formats/iff/iff.h walks it); the first IHDR, YUVS and IDAT are read,
//                       and every PLTE in turn, in any order (YUVS may follow IDAT)
//     IHDR  14 bytes    0 width u16 | 2 line size u16 (bytes a row, padding included) | 4 height u16 |
//                       6 model u16 | 8 depth u16 | 10 YUV kind u8 (0 one start for every row, 1 one a
//                       row in YUVS) | 11 start Y u8 | 12 start U u8 | 13 start V u8 (delta YUV only)
//     IPAR  22 bytes    origin, aspect, source size, hot spot, transparent and mask colours: not applied
//     PLTE  4 + 3n      0 first entry u16 | 2 count n u16, then n colours R, G, B
//     YUVS  3 a row     each row's start Y, U, V
//     USER              text, not read
//     IDAT              the pixels, rows at the line size; RL7's runs follow one another unaligned
//
//   Models (depth): 1 RGB888 (24), 3 DYUV (8), 4 CLUT8 (8), 5 CLUT7 (8, the index the low 7 bits),
//   6 CLUT4 (4, the left pixel in the high nibble), 8 RL7 (8). RL7: a byte below 80 hex is one pixel of
//   that index; one above is an index in its low 7 bits and a count byte after it, 0 for the rest of the
//   row, else that many pixels, never past the row's end. DYUV codes each pair of pixels in two bytes,
//   U and the first Y in the first, V and the second Y in the second (high nibble, low nibble); each
//   nibble indexes the delta table and its delta is added to its value modulo 256, from the row's start
//   values. Both pixels of a pair have its U and V: there is no chroma interpolation.
//   RGB555 (2) keeps a pixel in two portions whose placement the public texts leave out, and CLUT3 (7)
//   and RL3 (9) have no public description; model 10 is a palette alone. These, no model (0) and
//   models past 10 are variants we do not read, as is a palette model with no PLTE (its colours come
//   from elsewhere). RGB888 is read in the order its name gives, red first.
//
// The IPAR transparent and mask colours are not applied: the pictures that carry them keep black opaque.
// A PLTE is checked only where a palette model uses it. A chunk is taken whole where its data lies within
// the file, even past the FORM's end, as RGFX's are: the form asks only that a chunk lie within the file,
// and a chunk that the file holds is whole whatever the FORM's size says. One that runs past the file is
// corrupt.
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/iff/iff.h"

namespace host {

namespace {

using endian::be16;

namespace ihdr {
constexpr size_t WIDTH = 0;
constexpr size_t LINE_SIZE = 2;
constexpr size_t HEIGHT = 4;
constexpr size_t MODEL = 6;
constexpr size_t DEPTH = 8;
constexpr size_t LEAST = 10;
constexpr size_t YUV_KIND = 10;
constexpr size_t START = 11;  // Y, U, V
constexpr size_t DYUV_LEAST = 14;
}  // namespace ihdr

namespace plte {
constexpr size_t OFFSET = 0;
constexpr size_t COUNT = 2;
constexpr size_t COLOURS = 4;
constexpr size_t ENTRIES = 256;
}  // namespace plte

enum Model : uint16_t {
    RGB888 = 1,
    DYUV = 3,
    CLUT8 = 4,
    CLUT7 = 5,
    CLUT4 = 6,
    RL7 = 8,
};

constexpr uint8_t YUV_KIND_PER_ROW = 1;
constexpr uint8_t RUN_FLAG = 0x80;
constexpr uint8_t INDEX_BITS = 0x7F;

// The depth of each model we read; 0 for the rest.
constexpr uint16_t depth_of(uint16_t model)
{
    switch (model) {
    case RGB888: return 24;
    case CLUT4: return 4;
    case DYUV:
    case CLUT8:
    case CLUT7:
    case RL7: return 8;
    default: return 0;
    }
}

// The bits of a palette model's index.
constexpr uint32_t index_bits(uint16_t model)
{
    return model == CLUT8 ? 8 : model == CLUT4 ? 4 : 7;
}

constexpr bool uses_palette(uint16_t model)
{
    return model == CLUT8 || model == CLUT7 || model == CLUT4 || model == RL7;
}

// The bytes a row of the model needs, before its padding.
constexpr uint64_t row_bytes(uint16_t model, uint64_t width)
{
    switch (model) {
    case RGB888: return 3 * width;
    case CLUT4: return (width + 1) / 2;
    case DYUV: return 2 * ((width + 1) / 2);
    default: return width;
    }
}

struct Form {
    std::optional<std::span<const uint8_t>> ihdr, yuvs, idat;
    std::vector<std::span<const uint8_t>> palettes;
};

Error read_form(std::span<const uint8_t> file, Form& form)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    auto chunks = group->chunks();
    while (const auto chunk = chunks.next()) {
        const auto data = iff::within(file, *chunk);
        if (!data)
            return Error::corrupt;
        if (iff::is(chunk->id, "PLTE"))
            form.palettes.push_back(*data);
        for (auto [name, field] :
             {std::pair{"IHDR", &Form::ihdr}, std::pair{"YUVS", &Form::yuvs}, std::pair{"IDAT", &Form::idat}})
            if (std::memcmp(chunk->id.data(), name, iff::ID_BYTES) == 0 && !(form.*field))
                form.*field = *data;
    }
    return form.ihdr ? Error::none : Error::corrupt;
}

struct Plan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t line_size = 0;
    uint16_t model = 0;
};

// The palette from every PLTE in file order, each loading its own entries; the rest opaque black.
Error read_palette(const Form& form, uint16_t model, Picture& picture)
{
    if (form.palettes.empty())
        return Error::unsupported;
    std::vector<Rgb> palette(plte::ENTRIES, Rgb{0, 0, 0});
    for (const std::span<const uint8_t> chunk : form.palettes) {
        if (chunk.size() < plte::COLOURS)
            return Error::corrupt;
        const size_t offset = be16(chunk, plte::OFFSET);
        const size_t count = be16(chunk, plte::COUNT);
        if (offset + count > plte::ENTRIES || (chunk.size() - plte::COLOURS) / 3 < count)
            return Error::corrupt;
        for (size_t k = 0; k < count; k++) {
            const uint8_t* rgb = chunk.data() + plte::COLOURS + 3 * k;
            palette[offset + k] = Rgb{rgb[0], rgb[1], rgb[2]};
        }
    }
    palette.resize(size_t{1} << index_bits(model));
    picture.palette = std::move(palette);
    return Error::none;
}

// The checks in one block, in the order the format puts them: the header, the model, the limits and the
// bound on what the file can carry, then the palette and the pixels' chunk.
Error check_form(const Form& form, uint64_t file_bytes, const Limits& limits, Plan& plan, Picture& picture)
{
    const std::span<const uint8_t> header = *form.ihdr;
    if (header.size() < ihdr::LEAST)
        return Error::corrupt;
    plan.width = be16(header, ihdr::WIDTH);
    plan.height = be16(header, ihdr::HEIGHT);
    plan.line_size = be16(header, ihdr::LINE_SIZE);
    plan.model = be16(header, ihdr::MODEL);
    if (plan.width == 0 || plan.height == 0)
        return Error::corrupt;
    if (Error error = limits.check(plan.width, plan.height); error != Error::none)
        return error;
    const uint16_t depth = depth_of(plan.model);
    if (depth == 0 || be16(header, ihdr::DEPTH) != depth)
        return Error::unsupported;
    if (plan.model == DYUV && header.size() < ihdr::DYUV_LEAST)
        return Error::corrupt;
    // A run-length row costs a byte at the least, two when it is wider than a pixel; every other row its
    // own bytes.
    const uint64_t least = plan.model == RL7 ? bounds::cdi_run_length_bytes(plan.height, plan.width)
                                             : bounds::cdi_rows_bytes(plan.height, row_bytes(plan.model, plan.width));
    if (Error error = bounds::check(least, file_bytes); error != Error::none)
        return error;
    if (uses_palette(plan.model))
        if (Error error = read_palette(form, plan.model, picture); error != Error::none)
            return error;
    if (!form.idat)
        return Error::corrupt;
    if (plan.model == RL7)
        return Error::none;
    if (plan.line_size < row_bytes(plan.model, plan.width) ||
        form.idat->size() / plan.height < uint64_t{plan.line_size})
        return Error::corrupt;
    return Error::none;
}

// A palette picture's indices, one a byte.
void clut_rows(const Plan& plan, std::span<const uint8_t> data, uint8_t* out)
{
    for (uint32_t y = 0; y < plan.height; y++, out += plan.width) {
        const uint8_t* row = data.data() + size_t{y} * plan.line_size;
        for (uint32_t x = 0; x < plan.width; x++)
            out[x] = plan.model == CLUT4   ? (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF)
                     : plan.model == CLUT7 ? row[x] & INDEX_BITS
                                           : row[x];
    }
}

// RL7's runs, row by row; corrupt when they end before the last row does.
Error run_length_rows(const Plan& plan, std::span<const uint8_t> data, uint8_t* out)
{
    size_t at = 0;
    for (uint32_t y = 0; y < plan.height; y++, out += plan.width) {
        for (uint32_t x = 0; x < plan.width;) {
            if (at >= data.size())
                return Error::corrupt;
            const uint8_t code = data[at++];
            if ((code & RUN_FLAG) == 0) {
                out[x++] = code;
                continue;
            }
            if (at >= data.size())
                return Error::corrupt;
            const uint32_t count = data[at++];
            // Repeats past the row's end are dropped: a run never goes on into the next row.
            const uint32_t run = count == 0 ? plan.width - x : std::min(count, plan.width - x);
            std::memset(out + x, code & INDEX_BITS, run);
            x += run;
        }
    }
    return Error::none;
}

// The delta table, modulo 256: 0, 1, 4, 9, 16, 27, 44, 79, then their negatives from -128 up.
constexpr std::array<uint8_t, 16> DYUV_DELTAS{0, 1, 4, 9, 16, 27, 44, 79, 128, 177, 212, 229, 240, 247, 252, 255};

constexpr int32_t floor_div(int32_t n, int32_t d)
{
    return n / d - (n % d != 0 && (n < 0) != (d < 0) ? 1 : 0);
}

constexpr uint8_t clamp_8(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Y, U, V to ARGB: B = Y + 1.733 (U - 128), R = Y + 1.371 (V - 128), G = (Y - 0.299 R - 0.114 B) / 0.587
// from the unclamped R and B, each rounded half up and then clamped; here in integers, exactly.
void yuv_to_argb(int32_t y, int32_t u, int32_t v, uint8_t* out)
{
    const int32_t ku = u - 128;
    const int32_t kv = v - 128;
    out[0] = 255;
    out[1] = clamp_8(floor_div(1000 * y + 1371 * kv + 500, 1000));
    out[2] = clamp_8(floor_div(587000 * y - 409929 * kv - 197562 * ku + 293500, 587000));
    out[3] = clamp_8(floor_div(1000 * y + 1733 * ku + 500, 1000));
}

// Delta YUV, each row from its own start values; an odd row's last pair gives its first pixel alone.
Error dyuv_rows(const Plan& plan, const Form& form, uint8_t* out)
{
    const std::span<const uint8_t> header = *form.ihdr;
    const bool per_row = header[ihdr::YUV_KIND] == YUV_KIND_PER_ROW && form.yuvs;
    if (per_row && form.yuvs->size() / 3 < plan.height)
        return Error::corrupt;
    for (uint32_t row = 0; row < plan.height; row++) {
        const uint8_t* start = per_row ? form.yuvs->data() + size_t{row} * 3 : header.data() + ihdr::START;
        uint8_t y = start[0], u = start[1], v = start[2];
        const uint8_t* in = form.idat->data() + size_t{row} * plan.line_size;
        for (uint32_t x = 0; x < plan.width; x += 2, in += 2) {
            y = static_cast<uint8_t>(y + DYUV_DELTAS[in[0] & 0xF]);
            u = static_cast<uint8_t>(u + DYUV_DELTAS[in[0] >> 4]);
            v = static_cast<uint8_t>(v + DYUV_DELTAS[in[1] >> 4]);
            yuv_to_argb(y, u, v, out);
            out += 4;
            y = static_cast<uint8_t>(y + DYUV_DELTAS[in[1] & 0xF]);
            if (x + 1 < plan.width) {
                yuv_to_argb(y, u, v, out);
                out += 4;
            }
        }
    }
    return Error::none;
}

void rgb_rows(const Plan& plan, std::span<const uint8_t> data, uint8_t* out)
{
    for (uint32_t y = 0; y < plan.height; y++) {
        const uint8_t* in = data.data() + size_t{y} * plan.line_size;
        for (uint32_t x = 0; x < plan.width; x++, in += 3, out += 4) {
            out[0] = 255;
            std::memcpy(out + 1, in, 3);
        }
    }
}

}  // namespace

bool cdi_imag_recognise(std::span<const uint8_t> file)
{
    return iff::opens_form(file, {"IMAG"});
}

Error cdi_imag_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!cdi_imag_recognise(file))
        return Error::corrupt;
    Form form;
    if (Error error = read_form(file, form); error != Error::none)
        return error;
    Plan plan;
    if (Error error = check_form(form, file.size(), limits, plan, picture); error != Error::none)
        return error;
    picture.width = plan.width;
    picture.height = plan.height;
    const size_t pixels = size_t{plan.width} * plan.height;
    if (uses_palette(plan.model)) {
        picture.layout = Picture::Layout::chunky;
        picture.depth = static_cast<uint8_t>(index_bits(plan.model));
        picture.pixels = Bytes(pixels);
        if (plan.model == RL7)
            return run_length_rows(plan, *form.idat, picture.pixels.data());
        clut_rows(plan, *form.idat, picture.pixels.data());
        return Error::none;
    }
    picture.pixels = Bytes(pixels * 4);
    picture.set_true_colour(false);
    if (plan.model == RGB888) {
        rgb_rows(plan, *form.idat, picture.pixels.data());
        return Error::none;
    }
    return dyuv_rows(plan, form, picture.pixels.data());
}

}  // namespace host

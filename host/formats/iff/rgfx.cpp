// RGFX pictures (Andreas R. Kleinert's IFF-RGFX for the Amiga and its successors): chunky pixels of
// ten kinds, raw or deflated.
//
//   FORM size RGFX      the group (formats/iff/iff.h walks it); the first chunk of each id is the one read
//     RGHD  52 bytes    thirteen u32: 0 left | 4 top | 8 width | 12 height | 16 page width |
//                       20 page height | 24 depth | 28 pixel bits | 32 bytes per line | 36 compression |
//                       40 x aspect | 44 y aspect | 48 bitmap type (the kind in the low 30 bits, alpha
//                       flags in bits 30 and 31); required
//     RSCM, RDIP, RFLG  display mode, display properties, provenance: not read
//     RCOL  776 bytes   0 transparency on u32 | 4 transparent index u32 | 8 256 colours R, G, B;
//                       required for a chunky (indexed) picture, passed by otherwise
//     NAME, AUTH, ...   texts and metadata, not read
//     RBOD              the pixels, rows top first; deflated: the u32 size they inflate to, then one
//                       zlib stream of the whole picture
//
//   Kinds (bytes a pixel, in stored order): CHUNKY8 1 (an index), RGB24 3 (R, G, B), ARGB32 4 (A, R, G, B),
//   RGB15 2 and ARGB16 2 (a u16: A or unused in bit 15, then 5 bits each of R, G, B), RGB48 6 and ARGB64 8
//   (u16 samples), RGB96 12 and ARGB128 16 (floats, 0.0 to 1.0). PLANAR8 is named with no layout, and
//   compression 1 is a packer that the format leaves to a plug-in: both are variants we do not read.
//   Alpha flag 30 makes the A field the alpha, flag 31 its inverse (max - A); without either it means
//   nothing and the picture is opaque. Both set read as inverted, the stronger claim of the two.
//
// Files from the format's own tools declare a FORM size that falls short of their last chunk by the
// RFLG and RDIP chunks they add after sizing it; a chunk is therefore taken whole when its data lies
// within the file, even past the FORM's end, and the walk ends with it. Rows are at their BytesPerLine
// when the data holds that many, else packed: the float writers record a line of `depth` bits (1572
// bytes for a row of 131 pixels of 16 bytes), though they store whole pixels.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <zlib.h>

#include "base/memory.h"
#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/iff/iff.h"
#include "formats/samples.h"

namespace host {

namespace {

using endian::be16;
using endian::be32;

namespace rghd {
constexpr size_t WIDTH = 8;
constexpr size_t HEIGHT = 12;
constexpr size_t BYTES_PER_LINE = 32;
constexpr size_t COMPRESSION = 36;
constexpr size_t BITMAP_TYPE = 48;
constexpr size_t SIZE = 52;
}  // namespace rghd

namespace rcol {
constexpr size_t TRANSPARENCY = 0;
constexpr size_t INDEX = 4;
constexpr size_t COLOURS = 8;
constexpr size_t ENTRIES = 256;
constexpr size_t SIZE = COLOURS + 3 * ENTRIES;
}  // namespace rcol

constexpr uint32_t KIND_MASK = 0x3FFFFFFF;
constexpr uint32_t ALPHA_FLAG = 0x40000000;
constexpr uint32_t INVERTED_ALPHA_FLAG = 0x80000000;

enum Kind : uint32_t {
    PLANAR8 = 0x000,
    CHUNKY8 = 0x001,
    RGB24 = 0x002,
    ARGB32 = 0x004,
    RGB15 = 0x010,
    ARGB16 = 0x020,
    RGB48 = 0x040,
    ARGB64 = 0x080,
    RGB96 = 0x100,
    ARGB128 = 0x200,
};

enum Compression : uint32_t { NONE = 0, PACKER = 1, DEFLATE = 2 };
constexpr size_t DEFLATED_SIZE_BYTES = 4;  // the u32 before the stream

// The bytes a pixel of each kind we read takes; 0 for the rest.
constexpr uint32_t pixel_bytes(uint32_t kind)
{
    switch (kind) {
    case CHUNKY8: return 1;
    case RGB24: return 3;
    case ARGB32: return 4;
    case RGB15:
    case ARGB16: return 2;
    case RGB48: return 6;
    case ARGB64: return 8;
    case RGB96: return 12;
    case ARGB128: return 16;
    default: return 0;
    }
}

struct Form {
    std::optional<std::span<const uint8_t>> rghd, rcol, rbod;
};

// The chunks, each taken whole where its data lies within the file (past the FORM's end too, see above).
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
        for (auto [name, field] :
             {std::pair{"RGHD", &Form::rghd}, std::pair{"RCOL", &Form::rcol}, std::pair{"RBOD", &Form::rbod}})
            if (std::memcmp(chunk->id.data(), name, iff::ID_BYTES) == 0 && !(form.*field))
                form.*field = *data;
    }
    return form.rghd && form.rbod ? Error::none : Error::corrupt;
}

enum class Alpha : uint8_t { opaque, stored, inverted };

struct Plan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t kind = 0;
    uint32_t bytes = 0;  // a pixel's
    uint32_t bytes_per_line = 0;
    uint32_t compression = NONE;
    Alpha alpha = Alpha::opaque;
};

// The checks in one block, in the order the format puts them: the header, the variants we read, the
// limits, the palette, and the bound on what the file can carry.
Error check_form(const Form& form, uint64_t file_bytes, const Limits& limits, Plan& plan)
{
    const std::span<const uint8_t> header = *form.rghd;
    if (header.size() < rghd::SIZE)
        return Error::corrupt;
    plan.width = be32(header, rghd::WIDTH);
    plan.height = be32(header, rghd::HEIGHT);
    if (plan.width == 0 || plan.height == 0)
        return Error::corrupt;
    if (Error error = limits.check(plan.width, plan.height); error != Error::none)
        return error;
    const uint32_t type = be32(header, rghd::BITMAP_TYPE);
    plan.kind = type & KIND_MASK;
    plan.bytes = pixel_bytes(plan.kind);
    if (plan.bytes == 0)
        return Error::unsupported;
    plan.alpha = (type & INVERTED_ALPHA_FLAG) != 0 ? Alpha::inverted
                 : (type & ALPHA_FLAG) != 0        ? Alpha::stored
                                                   : Alpha::opaque;
    plan.compression = be32(header, rghd::COMPRESSION);
    if (plan.compression != NONE && plan.compression != DEFLATE)
        return Error::unsupported;
    if (plan.kind == CHUNKY8 && (!form.rcol || form.rcol->size() < rcol::SIZE))
        return Error::corrupt;
    plan.bytes_per_line = be32(header, rghd::BYTES_PER_LINE);
    const uint64_t packed = uint64_t{plan.width} * plan.height * plan.bytes;
    return bounds::check(packed, plan.compression == NONE ? bounds::rgfx_raw_bytes(file_bytes)
                                                          : bounds::rgfx_deflated_bytes(file_bytes));
}

// The row stride for pixel data of `data_bytes`: BytesPerLine where the data holds that many rows of
// it, else packed rows; none when it holds too few even for those.
std::optional<uint64_t> stride_of(const Plan& plan, uint64_t data_bytes)
{
    const uint64_t packed = uint64_t{plan.width} * plan.bytes;
    if (plan.bytes_per_line >= packed && data_bytes / plan.height >= plan.bytes_per_line)
        return plan.bytes_per_line;
    if (data_bytes / plan.height >= packed)
        return packed;
    return std::nullopt;
}

voidpf zlib_alloc(voidpf, uInt items, uInt size)
{
    return counted_calloc(items, size);
}

void zlib_free(voidpf, voidpf block)
{
    counted_free(block);
}

// Inflates `stream` into `out`, and on past it to its end, which must come after exactly `declared`
// bytes: the ones past `out` are counted, not kept, and inflating stops once more than `declared` came.
Error inflate_exact(std::span<const uint8_t> stream, std::span<uint8_t> out, uint64_t declared)
{
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    if (int status = inflateInit(&z); status != Z_OK)
        return status == Z_MEM_ERROR ? Error::no_memory : Error::corrupt;
    constexpr size_t PIECE = size_t{1} << 30;
    std::array<uint8_t, 16384> past{};
    z.next_in = const_cast<Bytef*>(stream.data());
    size_t in_left = stream.size();
    uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= declared) {
        const bool into_out = total < out.size();
        const size_t room = into_out ? std::min<uint64_t>(out.size() - total, PIECE) : past.size();
        const size_t in_piece = std::min(in_left, PIECE);
        z.next_out = into_out ? out.data() + total : past.data();
        z.avail_out = static_cast<uInt>(room);
        z.avail_in = static_cast<uInt>(in_piece);
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= in_piece - z.avail_in;
        total += room - z.avail_out;
        // Out of output room is no fault; out of input before the end is a stream cut short.
        if (status == Z_BUF_ERROR && z.avail_out == 0)
            status = Z_OK;
    }
    inflateEnd(&z);
    if (status == Z_MEM_ERROR)
        return Error::no_memory;
    return status == Z_STREAM_END && total == declared ? Error::none : Error::corrupt;
}

constexpr uint32_t SAMPLE_16_MAX = 65535;

// A float sample to 8 bits, rounded to the nearest.
uint8_t from_float(float f)
{
    if (std::isnan(f))
        return 0;
    return static_cast<uint8_t>(std::floor(double{std::clamp(f, 0.0F, 1.0F)} * 255 + 0.5));
}

float float_at(const uint8_t* bytes)
{
    return std::bit_cast<float>(endian::be32(bytes));
}

// A 5-bit sample as RGFX widens it: its 5 bits followed by their top 3, not rounded by to_8_bits; the
// two differ by one for a few values.
constexpr uint8_t from_5_bits(uint32_t c)
{
    return static_cast<uint8_t>(c << 3 | c >> 2);
}

// One row of a true-colour kind to ARGB.
void convert_row(const Plan& plan, const uint8_t* in, uint8_t* out)
{
    const bool has_a = plan.kind == ARGB32 || plan.kind == ARGB16 || plan.kind == ARGB64 || plan.kind == ARGB128;
    const size_t colour = has_a ? 1 : 0;  // the sample where R starts
    for (uint32_t x = 0; x < plan.width; x++, in += plan.bytes, out += 4) {
        uint32_t a = 255;
        switch (plan.kind) {
        case RGB24:
        case ARGB32:
            std::memcpy(out + 1, in + colour, 3);
            a = in[0];
            break;
        case RGB15:
        case ARGB16: {
            const uint32_t word = endian::be16(in);
            out[1] = from_5_bits(word >> 10 & 31);
            out[2] = from_5_bits(word >> 5 & 31);
            out[3] = from_5_bits(word & 31);
            a = word >> 15 != 0 ? 255 : 0;
            break;
        }
        case RGB48:
        case ARGB64:
            for (size_t c = 0; c < 3; c++)
                out[1 + c] = to_8_bits(endian::be16(in + 2 * (colour + c)), SAMPLE_16_MAX);
            a = endian::be16(in);
            a = to_8_bits(plan.alpha == Alpha::inverted ? SAMPLE_16_MAX - a : a, SAMPLE_16_MAX);
            break;
        default:  // RGB96, ARGB128
            for (size_t c = 0; c < 3; c++)
                out[1 + c] = from_float(float_at(in + 4 * (colour + c)));
            a = from_float(plan.alpha == Alpha::inverted ? 1.0F - float_at(in) : float_at(in));
            break;
        }
        // 16-bit and float alpha are inverted before they are rounded, the others after.
        const bool inverted_before = plan.kind == ARGB64 || plan.kind == ARGB128;
        out[0] = !has_a || plan.alpha == Alpha::opaque               ? 255
                 : plan.alpha == Alpha::inverted && !inverted_before ? static_cast<uint8_t>(255 - a)
                                                                     : static_cast<uint8_t>(a);
    }
}

// The palette, and its transparent entry when the switch is on and names one.
void read_palette(std::span<const uint8_t> chunk, Picture& picture)
{
    picture.palette.resize(rcol::ENTRIES);
    for (size_t i = 0; i < rcol::ENTRIES; i++) {
        const uint8_t* rgb = chunk.data() + rcol::COLOURS + 3 * i;
        picture.palette[i] = Rgb{rgb[0], rgb[1], rgb[2]};
    }
    const uint32_t index = be32(chunk, rcol::INDEX);
    if (be32(chunk, rcol::TRANSPARENCY) != 0 && index < rcol::ENTRIES)
        picture.set_transparent_colour(static_cast<uint16_t>(index));
}

// The picture from its pixel data, rows `stride` apart.
void fill(const Plan& plan, const Form& form, std::span<const uint8_t> data, uint64_t stride, Picture& picture)
{
    picture.width = plan.width;
    picture.height = plan.height;
    if (plan.kind == CHUNKY8) {
        picture.layout = Picture::Layout::chunky;
        picture.depth = 8;
        picture.pixels = Bytes(size_t{plan.width} * plan.height);
        for (uint32_t y = 0; y < plan.height; y++)
            std::memcpy(picture.pixels.data() + size_t{y} * plan.width, data.data() + y * stride, plan.width);
        read_palette(*form.rcol, picture);
        return;
    }
    picture.pixels = Bytes(size_t{plan.width} * plan.height * 4);
    for (uint32_t y = 0; y < plan.height; y++)
        convert_row(plan, data.data() + y * stride, picture.pixels.data() + size_t{y} * plan.width * 4);
    const bool has_a = plan.kind == ARGB32 || plan.kind == ARGB16 || plan.kind == ARGB64 || plan.kind == ARGB128;
    picture.set_true_colour(has_a && plan.alpha != Alpha::opaque);
}

}  // namespace

bool rgfx_recognise(std::span<const uint8_t> file)
{
    return iff::opens_form(file, {"RGFX"});
}

Error rgfx_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!rgfx_recognise(file))
        return Error::corrupt;
    Form form;
    if (Error error = read_form(file, form); error != Error::none)
        return error;
    Plan plan;
    if (Error error = check_form(form, file.size(), limits, plan); error != Error::none)
        return error;
    const std::span<const uint8_t> body = *form.rbod;
    if (plan.compression == NONE) {
        const auto stride = stride_of(plan, body.size());
        if (!stride)
            return Error::corrupt;
        fill(plan, form, body, *stride, picture);
        return Error::none;
    }
    if (body.size() < DEFLATED_SIZE_BYTES)
        return Error::corrupt;
    const uint32_t declared = be32(body, 0);
    if (Error error = bounds::check(declared, bounds::rgfx_deflated_bytes(file.size())); error != Error::none)
        return error;
    const auto stride = stride_of(plan, declared);
    if (!stride)
        return Error::corrupt;
    // Only the rows are kept; the bytes after the last row are inflated to check the stream's size.
    Bytes data(static_cast<size_t>(*stride * (plan.height - 1) + uint64_t{plan.width} * plan.bytes));
    if (Error error = inflate_exact(body.subspan(DEFLATED_SIZE_BYTES), data.span(), declared); error != Error::none)
        return error;
    fill(plan, form, data.span(), *stride, picture);
    return Error::none;
}

}  // namespace host

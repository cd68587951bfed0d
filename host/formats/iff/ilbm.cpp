// IFF pictures: FORM ILBM (interleaved bitplanes), FORM PBM (chunky bytes) and FORM ACBM (whole planes).
//
//   FORM size ILBM|PBM |ACBM      the group (formats/iff/iff.h walks it)
//     BMHD  20 bytes              the bitmap header (Bmhd), below; required, before the pixels
//     CMAP  3 bytes an entry      red, green, blue; optional
//     CMYK  4 bytes an entry      cyan, magenta, yellow, black; the colours when there is no CMAP
//     CAMG  u32                   the display mode: interlace, EHB and HAM matter here; optional
//     DCOL  4 bytes               direct colour: red, green, blue bits u8 each, then a pad byte
//     PCHG, SHAM, CTBL, BEAM      palettes that change by row (ilbm_palette_changes.cpp)
//     BODY  (ABIT for ACBM)       the pixels (ilbm_rows.cpp); the chunks after it are not read
//
//   BMHD, big-endian:
//     0 width u16 | 2 height u16 | 4 x i16 | 6 y i16 | 8 planes u8 | 9 masking u8 | 10 compression u8 |
//     11 pad u8 | 12 transparent colour u16 | 14 x aspect u8 | 15 y aspect u8 | 16 page width i16 |
//     18 page height i16
//
//   The planes give, by their count and the chunks:
//     1-8        indices into the colour map, kept as bitplanes (EHB: 6 planes, the upper 32 half-bright)
//     9-16       indices into a colour map of up to 65536 entries: true colour, as a BitMap has 8 planes
//     3-16, HAM  hold-and-modify: the top two planes choose, the others give an index or a component
//     24, 32     deep: 8 planes each of red, green, blue (and alpha), each component's lowest plane first
//     48, 64     deep: the same with 16 planes a component
//     DCOL       direct colour: the DCOL's count of planes for red, then green, then blue
//   Indices through a palette that changes by row are true colour whatever their planes.
#include <algorithm>
#include <optional>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/iff/iff.h"
#include "formats/iff/ilbm.h"

namespace host {

namespace ilbm {

namespace {

using endian::be16;
using endian::be32;

namespace bmhd = iff::bmhd;

// The DCOL's fields.
namespace dcol {
constexpr size_t RED = 0;
constexpr size_t GREEN = 1;
constexpr size_t BLUE = 2;
constexpr size_t SIZE = 4;
constexpr uint32_t MOST_BITS = 16;
}  // namespace dcol

constexpr size_t CMYK_ENTRY_BYTES = 4;
constexpr size_t DIRECT_WITH_ALPHA = 4;
constexpr uint32_t MAX_HAM_PLANES = 16;

Bmhd bitmap_header(std::span<const uint8_t> chunk)
{
    Bmhd header;
    header.width = be16(chunk, bmhd::WIDTH);
    header.height = be16(chunk, bmhd::HEIGHT);
    header.planes = chunk[bmhd::PLANES];
    header.masking = chunk[bmhd::MASKING];
    header.compression = chunk[bmhd::COMPRESSION];
    header.transparent = be16(chunk, bmhd::TRANSPARENT);
    return header;
}

// Keeps a property chunk: the first of its kind wins, as a reader that stops at the first does.
void keep(std::optional<std::span<const uint8_t>>& slot, std::span<const uint8_t> data)
{
    if (!slot)
        slot = data;
}

Error read_form(std::span<const uint8_t> file, Form& form)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    if (iff::is(group->type, "ILBM"))
        form.kind = Kind::ilbm;
    else if (iff::is(group->type, "PBM "))
        form.kind = Kind::pbm;
    else if (iff::is(group->type, "ACBM"))
        form.kind = Kind::acbm;
    else
        return Error::unsupported;

    // The FORM's own size bounds its chunks; a file cut short bounds them further, and only a chunk we
    // need that runs past the end makes the file corrupt. A chunk that runs past it ends the walk, so
    // the pixels after it are missing.
    const char(&pixel_chunk)[5] = form.kind == Kind::acbm ? "ABIT" : "BODY";
    auto chunks = group->chunks();
    while (const auto chunk = chunks.next()) {
        if (iff::is(chunk->id, pixel_chunk)) {
            // The properties come before the pixels, so nothing after them is needed.
            if (!chunk->complete || !form.header)
                return Error::corrupt;
            form.body = chunk->data;
            return Error::none;
        }
        if (!chunk->complete)
            return Error::corrupt;
        const auto& id = chunk->id;
        if (iff::is(id, "BMHD")) {
            if (chunk->size < bmhd::SIZE)
                return Error::corrupt;
            form.header = bitmap_header(chunk->data);
        } else if (iff::is(id, "CMAP")) {
            form.cmap = chunk->data;
        } else if (iff::is(id, "CAMG") && chunk->size >= 4) {
            form.camg = be32(chunk->data, 0);
        } else {
            if (iff::is(id, "CMYK"))
                keep(form.cmyk, chunk->data);
            else if (iff::is(id, "DCOL"))
                keep(form.dcol, chunk->data);
            else if (iff::is(id, "PCHG"))
                keep(form.pchg, chunk->data);
            else if (iff::is(id, "SHAM"))
                keep(form.sham, chunk->data);
            else if (iff::is(id, "CTBL"))
                keep(form.ctbl, chunk->data);
            else if (iff::is(id, "BEAM"))
                keep(form.beam, chunk->data);
        }
    }
    return Error::corrupt;
}

// Ink taken away from white: each of cyan, magenta and yellow with black over it.
Rgb from_inks(std::span<const uint8_t> cmyk)
{
    const uint32_t white = 255 - cmyk[3];
    auto light = [white](uint8_t ink) { return static_cast<uint8_t>(((255u - ink) * white + 127) / 255); };
    return Rgb{light(cmyk[0]), light(cmyk[1]), light(cmyk[2])};
}

}  // namespace

bool has_palette_changes(const Form& form)
{
    return form.pchg || form.sham || form.ctbl || form.beam;
}

std::vector<Rgb> palette_of(const Form& form, uint32_t entries, bool extra_half_brite)
{
    // Extra-half-brite shows entries 32..63 at half the brightness of 0..31.
    const uint32_t base = extra_half_brite ? entries / 2 : entries;
    std::vector<Rgb> palette(entries, Rgb{0, 0, 0});
    size_t stored = form.cmap ? std::min<size_t>(form.cmap->size() / 3, entries) : 0;
    if (stored == 0 && form.cmyk) {
        stored = std::min<size_t>(form.cmyk->size() / CMYK_ENTRY_BYTES, entries);
        for (size_t i = 0; i < stored; i++)
            palette[i] = from_inks(form.cmyk->subspan(i * CMYK_ENTRY_BYTES, CMYK_ENTRY_BYTES));
    } else if (stored == 0) {
        // Without colours the planes are taken as levels of grey.
        for (uint32_t i = 0; i < base; i++) {
            const auto level = static_cast<uint8_t>(base > 1 ? uint64_t{i} * 255 / (base - 1) : 0);
            palette[i] = Rgb{level, level, level};
        }
    } else {
        const std::span<const uint8_t> cmap = form.cmap->first(stored * 3);
        // Older writers stored 4-bit colour registers in the high nibbles; widen them to the full range.
        const bool four_bit = std::all_of(cmap.begin(), cmap.end(), [](uint8_t v) { return (v & 0x0F) == 0; });
        auto widen = [four_bit](uint8_t v) { return four_bit ? static_cast<uint8_t>(v | v >> 4) : v; };
        for (size_t i = 0; i < stored; i++)
            palette[i] = Rgb{widen(cmap[3 * i]), widen(cmap[3 * i + 1]), widen(cmap[3 * i + 2])};
    }
    if (extra_half_brite) {
        // Entries the file stores itself win; only the missing ones are derived.
        for (size_t i = std::max<size_t>(stored, base); i < entries; i++) {
            const Rgb bright = palette[i - base];
            palette[i] = Rgb{static_cast<uint8_t>(bright.r >> 1), static_cast<uint8_t>(bright.g >> 1),
                             static_cast<uint8_t>(bright.b >> 1)};
        }
    }
    return palette;
}

namespace {

// Which loader the planes and chunks call for; unsupported for a variant we do not read.
Error choose_loader(const Form& form, Plan& plan)
{
    const Bmhd& header = *form.header;
    if (form.dcol) {
        // DCOL's pad byte is the struct's padding, not planes of the picture.
        if (form.dcol->size() < dcol::SIZE)
            return Error::corrupt;
        plan.component_bits = {(*form.dcol)[dcol::RED], (*form.dcol)[dcol::GREEN], (*form.dcol)[dcol::BLUE]};
        uint32_t sum = 0;
        for (uint32_t bits : plan.component_bits) {
            if (bits == 0 || bits > dcol::MOST_BITS)
                return Error::corrupt;
            sum += bits;
        }
        if (sum != header.planes)
            return Error::corrupt;
        plan.loader = Loader::direct;
        return Error::none;
    }
    switch (header.planes) {
    case 24: plan.component_bits = {8, 8, 8}; break;
    case 32: plan.component_bits = {8, 8, 8, 8}; break;
    case 48: plan.component_bits = {16, 16, 16}; break;
    case 64: plan.component_bits = {16, 16, 16, 16}; break;
    default: break;
    }
    if (!plan.component_bits.empty()) {
        plan.loader = Loader::direct;
        return Error::none;
    }
    if ((form.camg & CAMG_HAM) != 0) {
        if (header.planes > MAX_HAM_PLANES)
            return Error::unsupported;
        plan.loader = Loader::ham;
        return Error::none;
    }
    if (header.planes > MAX_INDEX_PLANES)
        return Error::unsupported;
    plan.loader = header.planes > MAX_BITMAP_PLANES || has_palette_changes(form) ? Loader::indexed_rgb
                  : form.kind == Kind::pbm                                       ? Loader::chunky
                                                                                 : Loader::planar;
    return Error::none;
}

// The checks every loader shares, in one block: the header's numbers, the variants we read, the limits
// and the bound on what the file can carry.
Error check_form(const Form& form, uint64_t file_bytes, const Limits& limits, Plan& plan)
{
    const Bmhd& header = *form.header;
    if (header.width == 0 || header.height == 0 || header.planes == 0)
        return Error::corrupt;
    if (Error error = limits.check(header.width, header.height); error != Error::none)
        return error;
    const bool vertical = header.compression == COMPRESS_VERTICAL && form.kind == Kind::ilbm;
    if (form.kind != Kind::acbm && header.compression != COMPRESS_NONE && header.compression != COMPRESS_BYTE_RUN_1 &&
        !vertical)
        return Error::unsupported;
    if (Error error = choose_loader(form, plan); error != Error::none)
        return error;
    // Writers of 32- and 64-plane pictures may mark their alpha planes in the masking too.
    const bool alpha_planes = plan.component_bits.size() == DIRECT_WITH_ALPHA;
    if (header.masking > MASK_LASSO && !(header.masking == MASK_ALPHA && alpha_planes))
        return Error::unsupported;

    plan.mask = header.masking == MASK_PLANE;
    plan.keyed =
        header.masking == MASK_TRANSPARENT_COLOUR && plan.loader != Loader::direct && plan.loader != Loader::ham;
    if (form.kind == Kind::pbm) {
        // A PBM's pixels are bytes: neither a mask plane nor more than eight planes fit them.
        if (plan.mask || header.planes > MAX_BITMAP_PLANES || plan.loader == Loader::direct ||
            plan.loader == Loader::ham)
            return Error::unsupported;
        plan.plane_bytes = plan.row_bytes = (header.width + 1) & ~1u;
    } else {
        plan.plane_bytes = (header.width + 15) / 16 * 2;
        plan.row_bytes = (header.planes + (plan.mask ? 1 : 0)) * plan.plane_bytes;
    }

    // Vertical planes are checked by running their commands, which allocates nothing.
    const bool packed = form.kind != Kind::acbm && header.compression == COMPRESS_BYTE_RUN_1;
    if (!vertical) {
        const uint64_t least = packed ? bounds::ilbm_byte_run_1_bytes(header.height, plan.row_bytes)
                                      : bounds::ilbm_uncompressed_bytes(header.height, plan.row_bytes);
        if (Error error = bounds::check(least, file_bytes); error != Error::none)
            return error;
    }
    return Error::none;
}

// The picture as bitplanes, in the file's own interleaved rows.
Error load_planar(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const Bmhd& header = *form.header;
    const bool extra_half_brite = (form.camg & CAMG_EHB) != 0 && header.planes == EHB_PLANES;
    picture.palette = palette_of(form, uint32_t{1} << header.planes, extra_half_brite);
    picture.layout = Picture::Layout::planar;
    picture.depth = static_cast<uint8_t>(header.planes);
    picture.planes = header.planes;
    picture.mask_plane = plan.mask;
    picture.plane_bytes = plan.plane_bytes;
    picture.row_bytes = plan.row_bytes;
    picture.pixels = Bytes(size_t{plan.row_bytes} * header.height);
    for (uint32_t y = 0; y < header.height; y++)
        if (Error error = rows.next(picture.pixels.span().subspan(size_t{y} * plan.row_bytes, plan.row_bytes));
            error != Error::none)
            return error;
    return Error::none;
}

// PBM: one byte per pixel, each row padded to an even length.
Error load_chunky(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const Bmhd& header = *form.header;
    const uint32_t entries = uint32_t{1} << header.planes;
    picture.palette = palette_of(form, entries, false);
    picture.layout = Picture::Layout::chunky;
    picture.depth = static_cast<uint8_t>(header.planes);
    picture.pixels = Bytes(size_t{header.width} * header.height);
    std::vector<uint8_t> row(plan.row_bytes);
    for (uint32_t y = 0; y < header.height; y++) {
        if (Error error = rows.next(row); error != Error::none)
            return error;
        uint8_t* out = picture.pixels.data() + size_t{y} * header.width;
        // Bits above the picture's depth name no colour of its palette.
        for (uint32_t x = 0; x < header.width; x++)
            out[x] = static_cast<uint8_t>(row[x] & (entries - 1));
    }
    return Error::none;
}

}  // namespace

}  // namespace ilbm

bool ilbm_recognise(std::span<const uint8_t> file)
{
    return iff::opens_form(file, {"ILBM", "PBM ", "ACBM"});
}

Error ilbm_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    using namespace ilbm;
    if (!ilbm_recognise(file))
        return Error::corrupt;
    Form form;
    if (Error error = read_form(file, form); error != Error::none)
        return error;
    Plan plan;
    if (Error error = check_form(form, file.size(), limits, plan); error != Error::none)
        return error;
    const Bmhd& header = *form.header;
    RowSource rows(form, plan.row_bytes, plan.plane_bytes, header.height);
    if (Error error = rows.prepare(); error != Error::none)
        return error;

    picture.width = header.width;
    picture.height = header.height;
    // An indexed picture keeps its mask plane or transparent colour as such; the true-colour loaders
    // turn either into alpha.
    if (plan.mask) {
        picture.masking = Masking::alpha;
        picture.alpha = true;
    } else if (plan.keyed) {
        picture.set_transparent_colour(header.transparent);
    }
    switch (plan.loader) {
    case Loader::planar: return load_planar(form, plan, rows, picture);
    case Loader::chunky: return load_chunky(form, plan, rows, picture);
    case Loader::indexed_rgb: return load_indexed_rgb(form, plan, rows, picture);
    case Loader::ham: return load_ham(form, plan, rows, picture);
    case Loader::direct: return load_direct(form, plan, rows, picture);
    }
    return Error::unsupported;
}

}  // namespace host

// ILBM pictures whose planes give each component directly: deep pictures of 24 and 32 planes (8 a
// component), of 48 and 64 (16 a component), and DCOL's counts for red, green and blue. Each
// component's planes follow the one before's, its lowest bit first; a fourth component is alpha.
// Components of fewer than 8 bits are widened by repeating their bits; of more, rounded to 8 bits
// (a 16-bit v as (v * 255 + 32767) / 65535).
#include <array>
#include <vector>

#include "formats/iff/ilbm.h"

namespace host::ilbm {

namespace {

constexpr uint32_t BYTE_BITS = 8;
constexpr size_t ALPHA = 3;

// One component of a row, as 8-bit values.
void component(std::span<const uint8_t> row, uint32_t plane_bytes, uint32_t first, uint32_t bits,
               const std::vector<uint8_t>& widen, std::vector<uint16_t>& wide, std::span<uint8_t> values)
{
    if (bits == BYTE_BITS) {
        gather(row, plane_bytes, first, bits, values);
        return;
    }
    gather_wide(row, plane_bytes, first, bits, wide);
    for (size_t x = 0; x < values.size(); x++)
        values[x] = widen[wide[x]];
}

}  // namespace

Error load_direct(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const Bmhd& header = *form.header;
    const size_t components = plan.component_bits.size();
    const bool alpha_planes = components > ALPHA;
    picture.set_true_colour(plan.mask || alpha_planes);

    std::array<std::vector<uint8_t>, 4> widen;
    std::array<uint32_t, 4> first{};
    for (size_t c = 0; c < components; c++) {
        if (plan.component_bits[c] != BYTE_BITS)
            widen[c] = widening_table(plan.component_bits[c]);
        if (c > 0)
            first[c] = first[c - 1] + plan.component_bits[c - 1];
    }
    picture.pixels = Bytes(size_t{header.width} * header.height * 4);
    std::vector<uint8_t> row(plan.row_bytes);
    std::vector<uint16_t> wide(header.width);
    // Opaque unless alpha planes say otherwise.
    std::array<std::vector<uint8_t>, 4> channels;
    for (auto& channel : channels)
        channel.assign(header.width, 255);
    for (uint32_t y = 0; y < header.height; y++) {
        if (Error error = rows.next(row); error != Error::none)
            return error;
        for (size_t c = 0; c < components; c++)
            component(row, plan.plane_bytes, first[c], plan.component_bits[c], widen[c], wide, channels[c]);
        uint8_t* out = picture.pixels.data() + size_t{y} * header.width * 4;
        const uint8_t* red = channels[0].data();
        const uint8_t* green = channels[1].data();
        const uint8_t* blue = channels[2].data();
        const uint8_t* alpha = channels[ALPHA].data();
        for (uint32_t x = 0; x < header.width; x++) {
            out[4 * size_t{x}] = alpha[x];
            out[4 * size_t{x} + 1] = red[x];
            out[4 * size_t{x} + 2] = green[x];
            out[4 * size_t{x} + 3] = blue[x];
        }
        if (plan.mask)
            mask_alpha(std::span(row).subspan(size_t{header.planes} * plan.plane_bytes), out, header.width);
    }
    return Error::none;
}

}  // namespace host::ilbm

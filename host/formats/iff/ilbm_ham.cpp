// Hold-and-modify ILBM of 3 to 16 planes. The top two planes of each pixel choose what the others give:
//   00  an index into the base colours (2^(planes - 2) of them)
//   01  blue, 10 red, 11 green: that component of the pixel to the left, the rest held
// Each row starts from base colour 0. The base colours may change by row (SHAM, PCHG and the like).
// Writers and readers disagree on HAM of other than 6 and 8 planes: ffmpeg reads a 5-plane picture as the
// display shows it, with the control bits in planes 4 and 5 (absent, so 0) and 4-bit values, while
// netpbm, which writes HAM of 3 to 10 planes, takes the top two planes whatever their count. We take
// netpbm's side: its files are the ones that exist past HAM6 and HAM8, and its reading is the same rule
// at every depth.
#include <array>
#include <cstring>
#include <vector>

#include "formats/ilbm.h"
#include "formats/ilbm_palette_changes.h"
#include "store/pixels.h"

namespace host::ilbm {

namespace {

constexpr uint32_t CONTROL_PLANES = 2;
constexpr uint32_t SET_BASE = 0;
constexpr uint32_t MODIFY_BLUE = 1;
constexpr uint32_t MODIFY_RED = 2;
constexpr uint32_t MODIFY_GREEN = 3;

}  // namespace

Error load_ham(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const BitMapHeader& header = *form.header;
    const uint32_t value_bits = header.planes - CONTROL_PLANES;
    const uint32_t base_count = uint32_t{1} << value_bits;
    RowPalette palette;
    if (Error error = palette.read(form, palette_of(form, base_count, false), header.height, false);
        error != Error::none)
        return error;
    // The alpha of a changed register has no meaning for a held component: only a mask plane gives alpha.
    picture.set_true_colour(plan.mask);

    // Each pixel value, control bits and all, gives an ARGB word and the part of the held colour it keeps:
    // a base colour keeps nothing, a modify value all but its component. So a pixel is one and and one
    // or, with no branch on the control bits, which in a picture of any detail follow no pattern.
    //
    // A modify value sets a component's high bits; its bits repeated below them span 0..255 (v * 17 for
    // HAM6, (v << 2) | (v >> 4) for HAM8). A component of more than 8 bits is rounded to 8.
    const std::vector<uint8_t> widen = widening_table(value_bits);
    std::vector<uint32_t> words(size_t{4} * base_count);
    for (uint32_t v = 0; v < base_count; v++) {
        words[size_t{MODIFY_BLUE} * base_count + v] = argb_word(0, 0, 0, widen[v]);
        words[size_t{MODIFY_RED} * base_count + v] = argb_word(0, widen[v], 0, 0);
        words[size_t{MODIFY_GREEN} * base_count + v] = argb_word(0, 0, widen[v], 0);
    }
    std::array<uint32_t, 4> keep{};
    keep[MODIFY_BLUE] = ~argb_word(0, 0, 0, 0xFF);
    keep[MODIFY_RED] = ~argb_word(0, 0xFF, 0, 0);
    keep[MODIFY_GREEN] = ~argb_word(0, 0, 0xFF, 0);
    const auto set_base_word = [&](uint32_t v) {
        const Rgb colour = palette.colours()[v];
        words[v] = argb_word(255, colour.r, colour.g, colour.b);
    };
    for (uint32_t v = 0; v < base_count; v++)
        set_base_word(v);

    picture.pixels = Bytes(size_t{header.width} * header.height * 4);
    std::vector<uint8_t> row(plan.row_bytes);
    std::vector<uint16_t> values(header.width);
    for (uint32_t y = 0; y < header.height; y++) {
        if (Error error = rows.next(row); error != Error::none)
            return error;
        palette.to_row(y);
        for (const uint32_t v : palette.changed())
            set_base_word(v);
        gather_wide(row, plan.plane_bytes, 0, header.planes, values);
        uint8_t* out = picture.pixels.data() + size_t{y} * header.width * 4;
        // Each row starts from base colour 0.
        uint32_t held = words[0];
        for (uint32_t x = 0; x < header.width; x++) {
            const uint32_t value = values[x];
            held = (held & keep[value >> value_bits]) | words[value];
            std::memcpy(out + 4 * size_t{x}, &held, 4);
        }
        if (plan.mask)
            mask_alpha(std::span(row).subspan(size_t{header.planes} * plan.plane_bytes), out, header.width);
    }
    return Error::none;
}

}  // namespace host::ilbm

// Hold-and-modify ILBM of 1 to 16 planes. The top two planes of each pixel choose what the others give:
//   00  an index into the base colours (2^(planes - 2) of them)
//   01  blue, 10 red, 11 green: that component of the pixel to the left, the rest held
// Each row starts from base colour 0. The base colours may change by row (SHAM, PCHG and the like).
//
// The machine's display modes are HAM6 and HAM8 alone, and HAM of other counts is read in one of two ways:
//  - As the display shows it, which is how such a picture was seen: fewer than 6 planes are HAM6 with the
//    missing high planes 0, and 7 are HAM8 with the eighth 0. The control bits are still the display's
//    planes 5 and 6 (7 and 8), so a 5-plane picture has 16 base colours and modifies blue where its plane
//    5 is set, and one of 4 planes or fewer shows its base colours alone. ffmpeg reads them so.
//  - By their own top two planes, as netpbm writes HAM of 3 to 16 planes (ppmtoilbm -hamplanes), with a
//    CMAP of exactly 2^(planes - 2) base colours. No display mode has 9 planes or more, so that reading is
//    the only one for them.
// A picture of 3, 4, 5 or 7 planes with a CMAP of exactly 2^(planes - 2) entries is netpbm's (the display
// would take more base colours than it holds); every other is the display's.
#include <array>
#include <cstring>
#include <vector>

#include "formats/iff/ilbm.h"
#include "formats/iff/ilbm_palette_changes.h"
#include "store/pixels.h"

namespace host::ilbm {

namespace {

constexpr uint32_t CONTROL_PLANES = 2;
constexpr uint32_t SET_BASE = 0;
constexpr uint32_t MODIFY_BLUE = 1;
constexpr uint32_t MODIFY_RED = 2;
constexpr uint32_t MODIFY_GREEN = 3;

constexpr uint32_t HAM6_PLANES = 6;
constexpr uint32_t HAM8_PLANES = 8;
constexpr uint32_t LEAST_NETPBM_PLANES = 3;

// The bits a pixel's value gives below its control bits: the display mode's, or the picture's own top two
// planes for netpbm's files and those no display mode has (see above).
uint32_t value_bits_of(const Form& form, uint32_t planes)
{
    if (planes > HAM8_PLANES)
        return planes - CONTROL_PLANES;
    const uint32_t display = planes <= HAM6_PLANES ? HAM6_PLANES : HAM8_PLANES;
    const bool netpbm = planes >= LEAST_NETPBM_PLANES && planes != display && form.cmap &&
                        form.cmap->size() / 3 == size_t{1} << (planes - CONTROL_PLANES);
    return (netpbm ? planes : display) - CONTROL_PLANES;
}

}  // namespace

Error load_ham(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const Bmhd& header = *form.header;
    // A value of fewer planes than its display mode reads as one with the missing high planes 0: its
    // control bits and value are taken at the display's places all the same.
    const uint32_t value_bits = value_bits_of(form, header.planes);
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
    keep[SET_BASE] = 0;
    keep[MODIFY_BLUE] = ~argb_word(0, 0, 0, 0xFF);
    keep[MODIFY_RED] = ~argb_word(0, 0xFF, 0, 0);
    keep[MODIFY_GREEN] = ~argb_word(0, 0, 0xFF, 0);
    const auto set_base_word = [&](uint32_t v) {
        const Rgb colour = palette.colours()[v];
        words[size_t{SET_BASE} * base_count + v] = argb_word(255, colour.r, colour.g, colour.b);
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

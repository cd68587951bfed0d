// Indexed ILBM, PBM and ACBM pictures delivered as true colour: those of nine to sixteen planes, which
// no BitMap holds, and those whose palette changes by row, which no single palette describes.
#include <cstring>
#include <vector>

#include "formats/iff/ilbm.h"
#include "formats/iff/ilbm_palette_changes.h"
#include "store/pixels.h"

namespace host::ilbm {

Error load_indexed_rgb(const Form& form, const Plan& plan, RowSource& rows, Picture& picture)
{
    const Bmhd& header = *form.header;
    const uint32_t entries = uint32_t{1} << header.planes;
    const bool extra_half_brite = (form.camg & CAMG_EHB) != 0 && header.planes == EHB_PLANES;
    RowPalette palette;
    if (Error error = palette.read(form, palette_of(form, entries, extra_half_brite), header.height, extra_half_brite);
        error != Error::none)
        return error;
    // A transparent colour becomes alpha, since no palette is left to name it.
    const bool keyed = plan.keyed && header.transparent < entries;
    picture.set_true_colour(plan.mask || keyed || palette.has_alpha());
    picture.transparent = 0;

    // Each index's ARGB word, kept to the row's palette: only the registers a row changes are made again.
    std::vector<uint32_t> words(entries);
    const auto make_word = [&](uint32_t index) {
        const Rgb colour = palette.colours()[index];
        const uint8_t alpha = keyed && index == header.transparent ? 0 : palette.alpha()[index];
        words[index] = argb_word(alpha, colour.r, colour.g, colour.b);
    };
    for (uint32_t index = 0; index < entries; index++)
        make_word(index);

    picture.pixels = Bytes(size_t{header.width} * header.height * 4);
    std::vector<uint8_t> row(plan.row_bytes);
    std::vector<uint16_t> indices(header.width);
    for (uint32_t y = 0; y < header.height; y++) {
        if (Error error = rows.next(row); error != Error::none)
            return error;
        palette.to_row(y);
        for (const uint32_t index : palette.changed())
            make_word(index);
        if (form.kind == Kind::pbm) {
            // Bits above the picture's depth name no colour of its palette.
            for (uint32_t x = 0; x < header.width; x++)
                indices[x] = static_cast<uint16_t>(row[x] & (entries - 1));
        } else {
            gather_wide(row, plan.plane_bytes, 0, header.planes, indices);
        }
        uint8_t* out = picture.pixels.data() + size_t{y} * header.width * 4;
        for (uint32_t x = 0; x < header.width; x++)
            std::memcpy(out + 4 * size_t{x}, &words[indices[x]], 4);
        if (plan.mask)
            mask_alpha(std::span(row).subspan(size_t{header.planes} * plan.plane_bytes), out, header.width);
    }
    return Error::none;
}

}  // namespace host::ilbm

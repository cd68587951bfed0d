// Palettes that change from one row of an ILBM to the next: PCHG, SHAM, CTBL and BEAM, read into one
// list of register changes by row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/iff/ilbm.h"

namespace host::ilbm {

// The colour registers as they stand on each row: the base palette, changed row by row.
class RowChanges {
public:
    // Reads the form's palette changes for a picture of `height` rows and `registers` colour registers.
    // Every change must name a register of the palette and a row of the picture.
    Error read(const Form& form, uint32_t height, uint32_t registers);

    // Whether some change gives a register an alpha (PCHG's big changes with their alpha in use).
    bool alpha() const { return alpha_; }

    // Brings `colours` and `alpha` (one per register) to row `y`; rows are visited in order from 0. Each
    // register row y changes is added to `changed`.
    void apply(uint32_t y, std::span<Rgb> colours, std::span<uint8_t> alpha, std::vector<uint32_t>& changed) const;

private:
    struct Change {
        uint32_t reg;
        Rgb colour;
        uint8_t alpha;
    };

    Error read_pchg(std::span<const uint8_t> chunk);
    Error read_pchg_lines(std::span<const uint8_t> data, int32_t start_line, uint32_t line_count, uint16_t flags);
    Error read_rows_of_registers(std::span<const uint8_t> table, uint32_t per_row, uint32_t rows_per_palette);
    Error add(int64_t line, uint32_t reg, Rgb colour, uint8_t alpha);

    uint32_t height_ = 0;
    uint32_t registers_ = 0;
    bool alpha_ = false;
    std::vector<Change> changes_;  // in row order
    std::vector<uint32_t> first_;  // first_[y]: row y's first change; first_[height]: their count
    std::vector<uint32_t> rows_;   // the row of each change, while they are read
};

// The palette each row is drawn with: the base colours, brought row by row through the changes.
class RowPalette {
public:
    // `base` has one colour a register. Extra-half-brite keeps the upper half at half the lower's
    // brightness, as the display derives it, whatever the changes do to the lower half.
    Error read(const Form& form, std::vector<Rgb> base, uint32_t height, bool extra_half_brite);
    // Rows are visited in order from 0.
    void to_row(uint32_t y);

    std::span<const Rgb> colours() const { return colours_; }
    // The registers the last row changed, each at least once; none when the palette stays.
    std::span<const uint32_t> changed() const { return changed_; }
    std::span<const uint8_t> alpha() const { return alpha_; }
    bool has_alpha() const { return changes_.alpha(); }

private:
    std::vector<Rgb> colours_;
    std::vector<uint8_t> alpha_;
    RowChanges changes_;
    std::vector<uint32_t> changed_;
    bool changing_ = false;
    bool extra_half_brite_ = false;
};

}  // namespace host::ilbm

// Palettes that change from row to row.
//
//   PCHG, big-endian:
//     0 compression u16 (0 none, 1 Huffman) | 2 flags u16 (1 small changes, 2 big changes, 4 alpha in
//     use) | 4 start line i16 | 6 line count u16 | 8 changed lines u16 | 10 lowest register u16 |
//     12 highest register u16 | 14 most changes on a line u16 | 16 total changes u32
//     Huffman: 20 tree bytes u32 | 24 unpacked bytes u32 | 28 the tree, u16 nodes | the packed bits
//     The (unpacked) data: a line mask of ceil(line count / 32) u32s, bit 31 of the first for the start
//     line; then for each line whose bit is set, its changes:
//       small: count for registers 0-15 u8 | count for 16-31 u8 | that many u16s, 0xRGB with the
//              register (less 16 for the second count) in the top 4 bits
//       big:   count u16 | that many of: register u16, alpha u8, red u8, blue u8, green u8
//   SHAM: version u16, then 16 colours (u16 0x0RGB) for each row, or for each pair of rows of an
//         interlaced picture whose table holds half its rows.
//   CTBL, BEAM: the colours (u16 0x0RGB) of each row, 16 a row, or as many a row as the registers when
//         the table holds exactly that for every row.
//
// A change for a row past the picture, or for a register past its palette, and counts that run past
// the chunk are corrupt. A line of PCHG above the picture (a negative start line) sets the colours the
// first row starts from.
#include "formats/iff/ilbm_palette_changes.h"

#include <algorithm>
#include <utility>

#include "formats/bounds.h"
#include "formats/endian.h"

namespace host::ilbm {

namespace {

using endian::be16;
using endian::be32;

namespace pchg {
constexpr size_t COMPRESSION = 0;
constexpr size_t FLAGS = 2;
constexpr size_t START_LINE = 4;
constexpr size_t LINE_COUNT = 6;
constexpr size_t HEADER_SIZE = 20;
constexpr size_t TREE_BYTES = 20;
constexpr size_t UNPACKED_BYTES = 24;
constexpr size_t PACKED_HEADER_SIZE = 28;

constexpr uint16_t COMPRESS_NONE = 0;
constexpr uint16_t COMPRESS_HUFFMAN = 1;
constexpr uint16_t SMALL_CHANGES = 1;
constexpr uint16_t BIG_CHANGES = 2;
constexpr uint16_t USE_ALPHA = 4;

constexpr uint32_t LINES_PER_MASK_WORD = 32;
constexpr uint32_t SMALL_REGISTER_SHIFT = 12;
constexpr uint32_t SECOND_BANK = 16;
constexpr size_t BIG_CHANGE_BYTES = 6;
// A Huffman leaf reached by a 0 bit carries this tag above its byte.
constexpr int16_t LEFT_LEAF = 0x100;
}  // namespace pchg

constexpr size_t SHAM_VERSION_BYTES = 2;
constexpr uint32_t TABLE_REGISTERS = 16;
constexpr size_t COLOUR_BYTES = 2;

// A 12-bit colour register, 0x0RGB, each nibble repeated to a byte.
Rgb colour_12(uint32_t word)
{
    auto widen = [](uint32_t nibble) { return static_cast<uint8_t>(nibble * 17); };
    return Rgb{widen(word >> 8 & 0xF), widen(word >> 4 & 0xF), widen(word & 0xF)};
}

// The PCHG's Huffman code. The tree is an array of nodes with its root last. A 1 bit takes the node's
// own word: a byte offset back to the next node when negative, else the byte that ends the code. A 0
// bit steps to the node just before, which ends the code when it carries the left-leaf tag. `size` is
// held to the bound of the packed bits before it is allocated; a claim past it is corrupt, as the bits
// cannot give it.
Error unpack_huffman(std::span<const uint8_t> tree_bytes, std::span<const uint8_t> bits, uint32_t size,
                     std::vector<uint8_t>& out)
{
    const size_t nodes = tree_bytes.size() / 2;
    if (nodes == 0 || size > bounds::ilbm_pchg_unpacked_bytes(bits.size()))
        return Error::corrupt;
    out.clear();
    out.reserve(size);
    const size_t root = nodes - 1;
    size_t at = root;
    auto node = [&](size_t k) { return static_cast<int16_t>(be16(tree_bytes, 2 * k)); };
    for (size_t bit = 0; out.size() < size; bit++) {
        if (bit / 8 >= bits.size())
            return Error::corrupt;
        if ((bits[bit / 8] >> (7 - bit % 8)) & 1) {
            const int16_t word = node(at);
            if (word >= 0) {
                out.push_back(static_cast<uint8_t>(word));
                at = root;
                continue;
            }
            const size_t back = static_cast<size_t>(-(word / 2));
            if (back == 0 || back > at)
                return Error::corrupt;
            at -= back;
        } else {
            if (at == 0)
                return Error::corrupt;
            const int16_t word = node(--at);
            if (word > 0 && (word & pchg::LEFT_LEAF) != 0) {
                out.push_back(static_cast<uint8_t>(word));
                at = root;
            }
        }
    }
    return Error::none;
}

}  // namespace

Error RowChanges::add(int64_t line, uint32_t reg, Rgb colour, uint8_t alpha)
{
    if (line >= int64_t{height_} || reg >= registers_)
        return Error::corrupt;
    changes_.push_back({reg, colour, alpha});
    rows_.push_back(static_cast<uint32_t>(std::max<int64_t>(line, 0)));
    return Error::none;
}

Error RowChanges::read(const Form& form, uint32_t height, uint32_t registers)
{
    height_ = height;
    registers_ = registers;
    Error error = Error::none;
    if (form.pchg) {
        error = read_pchg(*form.pchg);
    } else if (form.sham) {
        if (form.sham->size() < SHAM_VERSION_BYTES)
            return Error::corrupt;
        const auto table = form.sham->subspan(SHAM_VERSION_BYTES);
        const size_t palettes = table.size() / (TABLE_REGISTERS * COLOUR_BYTES);
        // An interlaced picture's SHAM may hold a palette for each pair of rows.
        const bool pairs = (form.camg & CAMG_LACE) != 0 && palettes < height && palettes * 2 >= height;
        error = read_rows_of_registers(table, TABLE_REGISTERS, pairs ? 2 : 1);
    } else {
        const auto table = form.ctbl ? *form.ctbl : *form.beam;
        const bool one_a_register = registers < TABLE_REGISTERS && table.size() == size_t{height} * registers * 2;
        error = read_rows_of_registers(table, one_a_register ? registers : TABLE_REGISTERS, 1);
    }
    if (error != Error::none)
        return error;
    first_.assign(size_t{height} + 1, 0);
    for (uint32_t row : rows_)
        first_[row + 1]++;
    for (size_t y = 0; y < height; y++)
        first_[y + 1] += first_[y];
    rows_ = {};
    return Error::none;
}

// A table of `per_row` colours for each palette, each palette shown on `rows_per_palette` rows. Of
// the 16 registers a table row sets, those past a smaller palette have nothing to change.
Error RowChanges::read_rows_of_registers(std::span<const uint8_t> table, uint32_t per_row, uint32_t rows_per_palette)
{
    const size_t row_bytes = size_t{per_row} * COLOUR_BYTES;
    if (table.size() % row_bytes != 0)
        return Error::corrupt;
    const size_t palettes = table.size() / row_bytes;
    if (palettes > (size_t{height_} + rows_per_palette - 1) / rows_per_palette)
        return Error::corrupt;
    changes_.reserve(palettes * std::min(per_row, registers_) * rows_per_palette);
    for (size_t p = 0; p < palettes; p++)
        for (uint32_t repeat = 0; repeat < rows_per_palette; repeat++) {
            const int64_t line = static_cast<int64_t>(p * rows_per_palette + repeat);
            if (line >= int64_t{height_})
                break;
            for (uint32_t reg = 0; reg < std::min(per_row, registers_); reg++)
                if (Error error = add(line, reg, colour_12(be16(table, p * row_bytes + reg * COLOUR_BYTES)), 255);
                    error != Error::none)
                    return error;
        }
    return Error::none;
}

Error RowChanges::read_pchg(std::span<const uint8_t> chunk)
{
    if (chunk.size() < pchg::HEADER_SIZE)
        return Error::corrupt;
    const uint16_t compression = be16(chunk, pchg::COMPRESSION);
    const uint16_t flags = be16(chunk, pchg::FLAGS);
    const auto start_line = static_cast<int16_t>(be16(chunk, pchg::START_LINE));
    const uint16_t line_count = be16(chunk, pchg::LINE_COUNT);
    // Either kind of change, not both: which one the lines hold is not otherwise known.
    const uint16_t kind = flags & (pchg::SMALL_CHANGES | pchg::BIG_CHANGES);
    if (kind != pchg::SMALL_CHANGES && kind != pchg::BIG_CHANGES)
        return Error::unsupported;
    if (compression == pchg::COMPRESS_NONE)
        return read_pchg_lines(chunk.subspan(pchg::HEADER_SIZE), start_line, line_count, flags);
    if (compression != pchg::COMPRESS_HUFFMAN)
        return Error::unsupported;
    if (chunk.size() < pchg::PACKED_HEADER_SIZE)
        return Error::corrupt;
    const uint32_t tree_bytes = be32(chunk, pchg::TREE_BYTES);
    const uint32_t unpacked_bytes = be32(chunk, pchg::UNPACKED_BYTES);
    const auto packed = chunk.subspan(pchg::PACKED_HEADER_SIZE);
    if (tree_bytes > packed.size())
        return Error::corrupt;
    std::vector<uint8_t> data;
    if (Error error = unpack_huffman(packed.first(tree_bytes), packed.subspan(tree_bytes), unpacked_bytes, data);
        error != Error::none)
        return error;
    return read_pchg_lines(data, start_line, line_count, flags);
}

Error RowChanges::read_pchg_lines(std::span<const uint8_t> data, int32_t start_line, uint32_t line_count,
                                  uint16_t flags)
{
    const size_t mask_bytes = size_t{(line_count + pchg::LINES_PER_MASK_WORD - 1) / pchg::LINES_PER_MASK_WORD} * 4;
    if (data.size() < mask_bytes)
        return Error::corrupt;
    const bool big = (flags & pchg::BIG_CHANGES) != 0;
    alpha_ = big && (flags & pchg::USE_ALPHA) != 0;
    size_t at = mask_bytes;
    for (uint32_t i = 0; i < line_count; i++) {
        if (((data[i / 8] >> (7 - i % 8)) & 1) == 0)
            continue;
        const int64_t line = int64_t{start_line} + i;
        if (big) {
            if (data.size() - at < 2)
                return Error::corrupt;
            const size_t count = be16(data, at);
            at += 2;
            if ((data.size() - at) / pchg::BIG_CHANGE_BYTES < count)
                return Error::corrupt;
            for (size_t k = 0; k < count; k++, at += pchg::BIG_CHANGE_BYTES) {
                // The bytes after the register are alpha, red, blue, green, in that order.
                const Rgb colour{data[at + 3], data[at + 5], data[at + 4]};
                if (Error error = add(line, be16(data, at), colour, alpha_ ? data[at + 2] : 255); error != Error::none)
                    return error;
            }
        } else {
            if (data.size() - at < 2)
                return Error::corrupt;
            const uint32_t low_bank = data[at];
            const size_t count = size_t{low_bank} + data[at + 1];
            at += 2;
            if ((data.size() - at) / COLOUR_BYTES < count)
                return Error::corrupt;
            for (size_t k = 0; k < count; k++, at += COLOUR_BYTES) {
                const uint16_t word = be16(data, at);
                const uint32_t reg = (word >> pchg::SMALL_REGISTER_SHIFT) + (k < low_bank ? 0 : pchg::SECOND_BANK);
                if (Error error = add(line, reg, colour_12(word), 255); error != Error::none)
                    return error;
            }
        }
    }
    return Error::none;
}

void RowChanges::apply(uint32_t y, std::span<Rgb> colours, std::span<uint8_t> alpha,
                       std::vector<uint32_t>& changed) const
{
    for (uint32_t k = first_[y]; k < first_[size_t{y} + 1]; k++) {
        colours[changes_[k].reg] = changes_[k].colour;
        alpha[changes_[k].reg] = changes_[k].alpha;
        changed.push_back(changes_[k].reg);
    }
}

Error RowPalette::read(const Form& form, std::vector<Rgb> base, uint32_t height, bool extra_half_brite)
{
    colours_ = std::move(base);
    alpha_.assign(colours_.size(), 255);
    extra_half_brite_ = extra_half_brite;
    changing_ = has_palette_changes(form);
    const size_t registers = extra_half_brite ? colours_.size() / 2 : colours_.size();
    return changing_ ? changes_.read(form, height, static_cast<uint32_t>(registers)) : Error::none;
}

void RowPalette::to_row(uint32_t y)
{
    changed_.clear();
    if (!changing_)
        return;
    changes_.apply(y, colours_, alpha_, changed_);
    if (extra_half_brite_ && (y == 0 || !changed_.empty())) {
        // Changes name only the lower half; from the first row on, the upper half follows it, as the
        // display derives it.
        const uint32_t half = static_cast<uint32_t>(colours_.size() / 2);
        for (uint32_t i = 0; i < half; i++) {
            const Rgb bright = colours_[i];
            colours_[half + i] = Rgb{static_cast<uint8_t>(bright.r >> 1), static_cast<uint8_t>(bright.g >> 1),
                                     static_cast<uint8_t>(bright.b >> 1)};
            alpha_[half + i] = alpha_[i];
            changed_.push_back(half + i);
        }
    }
}

}  // namespace host::ilbm

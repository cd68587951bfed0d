// The rows of an ILBM, PBM or ACBM as the file stores them: unpacked, ByteRun1, vertical words or whole
// planes; and the bitplane helpers the loaders share.
//
//   ILBM BODY: for each row, each plane's row of ((width + 15) / 16) * 2 bytes, then the mask plane's row
//   when masking is 1; each row is ByteRun1-packed when compression is 1. PBM BODY: a byte a pixel, rows
//   padded to an even length. ACBM ABIT: each plane whole, one after the other, never packed.
//   Compression 2 (Atari ST writers) puts a VDAT chunk a plane in the BODY.
#include <algorithm>
#include <cstring>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/iff/iff.h"
#include "formats/iff/ilbm.h"
#include "formats/samples.h"
#include "store/bitplanes.h"

namespace host::ilbm {

namespace {

using endian::be16;

// A ByteRun1 control byte: 0..127 copies that many plus one bytes, -1..-127 repeats the next byte one
// minus that many times, and -128 does nothing.
constexpr int8_t BYTE_RUN_1_NO_OP = -128;
constexpr size_t BYTE_RUN_1_LONGEST = bounds::BYTE_RUN_1_LONGEST_RUN;

// Atari ST writers keep each plane in a VDAT chunk of its own, as 16-bit words that run down each
// column of words before the next column starts. Its command bytes come first, each taking its count
// and words from the data that follows them: 0 copies as many words as the next word says, 1 repeats
// the word after the count that often, a negative command copies that many words, and any other
// repeats the next word that many times. Calls `put(k, word)` for the plane's kth word and fails when
// the chunk gives more or fewer than `words`.
template <typename Put>
Error unpack_vertical(std::span<const uint8_t> chunk, size_t words, Put put)
{
    if (chunk.size() < 2)
        return Error::corrupt;
    const size_t commands_end = be16(chunk, 0);
    if (commands_end < 2 || commands_end > chunk.size())
        return Error::corrupt;
    const size_t data_words = (chunk.size() - commands_end) / 2;
    size_t next_word = 0;
    auto take = [&](uint16_t& word) {
        if (next_word >= data_words)
            return false;
        word = be16(chunk, commands_end + 2 * next_word++);
        return true;
    };
    size_t filled = 0;
    // The commands are padded to whole words; a byte left once the plane is full is that padding.
    for (size_t at = 2; at < commands_end && filled < words; at++) {
        const auto command = static_cast<int8_t>(chunk[at]);
        uint16_t count = 0;
        bool literal = command <= 0;
        if (command < 0)
            count = static_cast<uint16_t>(-command);
        else if (command >= 2)
            count = static_cast<uint16_t>(command);
        else if (!take(count))
            return Error::corrupt;
        if (count > words - filled)
            return Error::corrupt;
        uint16_t word = 0;
        if (!literal && !take(word))
            return Error::corrupt;
        for (uint16_t i = 0; i < count; i++) {
            if (literal && !take(word))
                return Error::corrupt;
            put(filled++, word);
        }
    }
    return filled == words ? Error::none : Error::corrupt;
}

}  // namespace

RowSource::RowSource(const Form& form, uint32_t row_bytes, uint32_t plane_bytes, uint32_t height)
    : kind_(form.kind), compression_(form.header->compression), body_(form.body), row_bytes_(row_bytes),
      plane_bytes_(plane_bytes), height_(height)
{
}

Error RowSource::prepare()
{
    const uint64_t needed = uint64_t{row_bytes_} * height_;
    if (kind_ == Kind::acbm || compression_ == COMPRESS_NONE)
        return body_.size() >= needed ? Error::none : Error::corrupt;
    if (compression_ == COMPRESS_BYTE_RUN_1)
        return bounds::byte_run_1_unpacked_bytes(body_.size()) >= needed ? Error::none : Error::corrupt;
    return unpack_planes();
}

Error RowSource::next(std::span<uint8_t> row)
{
    if (kind_ == Kind::acbm)
        return next_from_planes(body_, row);
    if (compression_ == COMPRESS_VERTICAL)
        return next_from_planes(unpacked_.span(), row);
    if (compression_ == COMPRESS_NONE) {
        if (body_.size() - at_ < row.size())
            return Error::corrupt;
        std::memcpy(row.data(), body_.data() + at_, row.size());
        at_ += row.size();
        return Error::none;
    }
    return unpack(row);
}

// ByteRun1 over one whole row. Writers compress each plane's row on its own, so a run that stays
// within the row is accepted wherever its planes meet; one that would leave the row is corrupt.
Error RowSource::unpack(std::span<uint8_t> row)
{
    const uint8_t* body = body_.data();
    const size_t body_size = body_.size();
    uint8_t* out = row.data();
    size_t filled = 0;
    // While a whole longest run fits both in the row and in the body, every run is copied at that
    // fixed length, which the compiler turns into a few wide moves; the bytes past the run's own
    // count stay inside the row and are written over by the runs that follow.
    while (row.size() - filled >= BYTE_RUN_1_LONGEST && body_size - at_ > BYTE_RUN_1_LONGEST) {
        const auto control = static_cast<int8_t>(body[at_++]);
        if (control >= 0) {
            std::memcpy(out + filled, body + at_, BYTE_RUN_1_LONGEST);
            const size_t count = static_cast<size_t>(control) + 1;
            at_ += count;
            filled += count;
        } else if (control != BYTE_RUN_1_NO_OP) {
            std::memset(out + filled, body[at_++], BYTE_RUN_1_LONGEST);
            filled += static_cast<size_t>(1 - control);
        }
    }
    while (filled < row.size()) {
        if (at_ >= body_size)
            return Error::corrupt;
        const auto control = static_cast<int8_t>(body[at_++]);
        if (control == BYTE_RUN_1_NO_OP)
            continue;
        if (control >= 0) {
            const size_t count = static_cast<size_t>(control) + 1;
            if (count > row.size() - filled || count > body_size - at_)
                return Error::corrupt;
            std::memcpy(out + filled, body + at_, count);
            at_ += count;
            filled += count;
        } else {
            const size_t count = static_cast<size_t>(1 - control);
            if (count > row.size() - filled || at_ >= body_size)
                return Error::corrupt;
            std::memset(out + filled, body[at_++], count);
            filled += count;
        }
    }
    return Error::none;
}

// Every plane's VDAT is checked to give exactly its plane before the planes are allocated, so a
// few command bytes cannot claim a large picture.
Error RowSource::unpack_planes()
{
    const size_t planes = row_bytes_ / plane_bytes_;
    const size_t column_words = height_;
    const size_t words = size_t{plane_bytes_ / 2} * column_words;
    std::vector<std::span<const uint8_t>> chunks;
    iff::Chunks walk(body_);
    for (auto chunk = walk.next(); chunk && chunks.size() < planes; chunk = walk.next()) {
        if (!chunk->complete)
            return Error::corrupt;
        if (iff::is(chunk->id, "VDAT")) {
            if (Error error = unpack_vertical(chunk->data, words, [](size_t, uint16_t) {}); error != Error::none)
                return error;
            chunks.push_back(chunk->data);
        }
    }
    if (chunks.size() < planes)
        return Error::corrupt;
    // The planes are kept whole, one after the other, and handed out a row at a time.
    unpacked_ = Bytes(words * 2 * planes);
    for (size_t p = 0; p < planes; p++) {
        uint8_t* plane = unpacked_.data() + p * words * 2;
        unpack_vertical(chunks[p], words, [&](size_t k, uint16_t word) {
            const size_t at = (k % column_words) * plane_bytes_ + k / column_words * 2;
            plane[at] = static_cast<uint8_t>(word >> 8);
            plane[at + 1] = static_cast<uint8_t>(word);
        });
    }
    return Error::none;
}

// Whole planes, one after the other: gather one row of each.
Error RowSource::next_from_planes(std::span<const uint8_t> planes, std::span<uint8_t> row)
{
    const size_t plane_size = size_t{plane_bytes_} * height_;
    const size_t count = row.size() / plane_bytes_;
    for (size_t p = 0; p < count; p++)
        std::memcpy(row.data() + p * plane_bytes_, planes.data() + p * plane_size + size_t{y_} * plane_bytes_,
                    plane_bytes_);
    y_++;
    return Error::none;
}

void gather(std::span<const uint8_t> row, uint32_t plane_bytes, uint32_t first, uint32_t count,
            std::span<uint8_t> values)
{
    using namespace bitplanes;
    const uint8_t* planes = row.subspan(size_t{first} * plane_bytes, size_t{count} * plane_bytes).data();
    const size_t width = values.size();
    size_t x = 0;
    size_t byte = 0;
    // Eight planes, a deep picture's channel, are the common case: a constant count unrolls.
    if (count == 8)
        for (; width - x >= PIXELS_PER_BYTE; byte++, x += PIXELS_PER_BYTE)
            store_eight(eight_values(planes, plane_bytes, 8, byte), values.data() + x, PIXELS_PER_BYTE);
    for (; width - x >= PIXELS_PER_BYTE; byte++, x += PIXELS_PER_BYTE)
        store_eight(eight_values(planes, plane_bytes, count, byte), values.data() + x, PIXELS_PER_BYTE);
    if (x < width)
        store_eight(eight_values(planes, plane_bytes, count, x / PIXELS_PER_BYTE), values.data() + x, width - x);
}

// A whole byte of opaque pixels is passed by.
void mask_alpha(std::span<const uint8_t> mask, uint8_t* argb, uint32_t width)
{
    for (uint32_t x = 0; x < width; x += bitplanes::PIXELS_PER_BYTE) {
        const uint8_t bits = mask[x / bitplanes::PIXELS_PER_BYTE];
        if (bits == 0xFF)
            continue;
        const uint32_t end = std::min(width, x + bitplanes::PIXELS_PER_BYTE);
        for (uint32_t k = x; k < end; k++)
            if (((bits >> (7 - (k - x))) & 1) == 0)
                argb[4 * size_t{k}] = 0;
    }
}

void gather_wide(std::span<const uint8_t> row, uint32_t plane_bytes, uint32_t first, uint32_t count,
                 std::span<uint16_t> values)
{
    using namespace bitplanes;
    const uint32_t low = std::min(count, PIXELS_PER_BYTE);
    const uint8_t* planes = row.subspan(size_t{first} * plane_bytes, size_t{count} * plane_bytes).data();
    const uint8_t* high_planes = planes + size_t{low} * plane_bytes;
    const auto eight = [&](size_t byte, size_t x, size_t end) {
        const uint64_t low_bits = eight_values(planes, plane_bytes, low, byte);
        const uint64_t high_bits = count > low ? eight_values(high_planes, plane_bytes, count - low, byte) : 0;
        for (size_t k = 0; k < end; k++)
            values[x + k] = static_cast<uint16_t>((low_bits >> (8 * k) & 0xFF) | (high_bits >> (8 * k) & 0xFF) << 8);
    };
    const size_t width = values.size();
    size_t x = 0;
    size_t byte = 0;
    // Whole bytes first, with a constant count of pixels each; then the row's last, partial byte.
    for (; width - x >= PIXELS_PER_BYTE; byte++, x += PIXELS_PER_BYTE)
        eight(byte, x, PIXELS_PER_BYTE);
    if (x < width)
        eight(byte, x, width - x);
}

std::vector<uint8_t> widening_table(uint32_t bits)
{
    const uint32_t top = (uint32_t{1} << bits) - 1;
    std::vector<uint8_t> table(size_t{top} + 1);
    for (uint32_t v = 0; v <= top; v++) {
        if (bits > 8) {
            table[v] = to_8_bits(v, top);
            continue;
        }
        uint32_t wide = 0;
        for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits); shift -= static_cast<int>(bits))
            wide |= shift >= 0 ? v << shift : v >> -shift;
        table[v] = static_cast<uint8_t>(wide);
    }
    return table;
}

}  // namespace host::ilbm

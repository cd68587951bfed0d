// TIFF samples as the reader's levels: what libtiff hands back for a strip or tile, whatever the sample
// format, as unsigned levels of at most 32 bits, and those levels rounded to 8 bits. Kept apart from the
// reader so that the conversions can be tested on their own.
//
// libtiff puts samples of 16, 32 and 64 bits in this machine's byte order; samples of other widths stay
// packed from the high bit down, as the file has them. 24-bit samples are such bytes too, high byte first:
// the format stores SHORTs and LONGs in the file's byte order and every other width as BYTEs, and
// ImageMagick and GDAL write them so. libtiff reverses them in a file of the other byte order than this
// machine's, which is undone here.
//   unsigned   levels of their own width; 64-bit samples keep their high 32 bits.
//   signed     two's complement, the lowest value black and the highest white: the sign bit is turned
//              over, which maps -2^(n-1) .. 2^(n-1) - 1 in order onto 0 .. 2^n - 1.
//   float      0 is black and 1 white; what lies outside is clamped to 0-1 (NaN is 0), and the rest
//              rounded to 16-bit levels, as ImageMagick reads such files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/samples.h"

namespace host::tiff {

enum class SampleKind : uint8_t { unsigned_int, signed_int, floating };

struct SampleForm {
    SampleKind kind = SampleKind::unsigned_int;
    uint16_t bits = 8;
    bool swapped = false;  // libtiff turned the file's byte order into this machine's
};

inline constexpr uint16_t FLOAT_LEVEL_BITS = 16;
inline constexpr uint16_t MAX_LEVEL_BITS = 32;
inline constexpr uint16_t WIDEST_SAMPLE = 64;

// Whether samples of this form are read: integers of 1 to 32 bits and of 64, floats of 16, 32 and 64.
constexpr bool readable(SampleForm form)
{
    if (form.kind == SampleKind::floating)
        return form.bits == 16 || form.bits == 32 || form.bits == 64;
    return (form.bits >= 1 && form.bits <= MAX_LEVEL_BITS) || form.bits == WIDEST_SAMPLE;
}

// The width of the levels that samples of this form become.
constexpr uint16_t level_bits(SampleForm form)
{
    if (form.kind == SampleKind::floating)
        return FLOAT_LEVEL_BITS;
    return std::min(form.bits, MAX_LEVEL_BITS);
}

constexpr uint32_t level_max(uint16_t bits)
{
    return static_cast<uint32_t>((uint64_t{1} << bits) - 1);
}

// IEEE 754 half precision to single: sign, 5 bits of exponent biased by 15, 10 of fraction.
inline float half_to_float(uint16_t half)
{
    const uint32_t sign = uint32_t{half} >> 15;
    const uint32_t exponent = (uint32_t{half} >> 10) & 0x1F;
    const uint32_t fraction = half & 0x3FF;
    float magnitude = 0;
    if (exponent == 0)
        magnitude = static_cast<float>(fraction) / 16777216.0f;  // subnormal: fraction × 2^-24
    else if (exponent == 0x1F)
        magnitude = fraction != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        magnitude = std::ldexp(static_cast<float>(fraction | 0x400), static_cast<int>(exponent) - 25);
    return sign != 0 ? -magnitude : magnitude;
}

inline uint32_t float_level(double value)
{
    if (!(value > 0))  // NaN as well
        return 0;
    if (value >= 1)
        return level_max(FLOAT_LEVEL_BITS);
    return static_cast<uint32_t>(value * level_max(FLOAT_LEVEL_BITS) + 0.5);
}

template <typename T>
T native(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A 24-bit sample, high byte first as the file holds it, or reversed by libtiff.
inline uint32_t sample24(const uint8_t* at, bool reversed)
{
    if (reversed)
        return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16;
    return uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | uint32_t{at[2]};
}

// Sample i of a row packed from the high bit down, for widths of up to 32 bits.
inline uint32_t packed_sample(const uint8_t* packed, uint32_t bits, size_t i)
{
    const uint64_t at = uint64_t(i) * bits;
    uint64_t window = 0;
    for (uint64_t byte = at / 8; byte <= (at + bits - 1) / 8; byte++)
        window = window << 8 | packed[byte];
    const auto below = static_cast<uint32_t>(7 - (at + bits - 1) % 8);
    return static_cast<uint32_t>((window >> below) & level_max(static_cast<uint16_t>(bits)));
}

// Each of `count` samples, read by `sample(i)`, into levels: its sign bit turned over.
template <typename Sample>
void levels_of(size_t count, uint32_t sign, uint32_t* out, Sample sample)
{
    for (size_t i = 0; i < count; i++)
        out[i] = sample(i) ^ sign;
}

// Integer samples, 64-bit ones by their high half; the width chosen once for the whole row.
inline void integer_levels(const uint8_t* in, SampleForm form, size_t count, uint32_t sign, uint32_t* out)
{
    switch (form.bits) {
    case 8: return levels_of(count, sign, out, [in](size_t i) { return uint32_t{in[i]}; });
    case 16: return levels_of(count, sign, out, [in](size_t i) { return uint32_t{native<uint16_t>(in + i * 2)}; });
    case 24: return levels_of(count, sign, out, [in, form](size_t i) { return sample24(in + i * 3, form.swapped); });
    case 32: return levels_of(count, sign, out, [in](size_t i) { return native<uint32_t>(in + i * 4); });
    case 64:
        return levels_of(count, sign, out,
                         [in](size_t i) { return static_cast<uint32_t>(native<uint64_t>(in + i * 8) >> 32); });
    default: return levels_of(count, sign, out, [in, form](size_t i) { return packed_sample(in, form.bits, i); });
    }
}

inline double float_sample(const uint8_t* in, uint16_t bits, size_t i)
{
    switch (bits) {
    case 16: return half_to_float(native<uint16_t>(in + i * 2));
    case 32: return native<float>(in + i * 4);
    default: return native<double>(in + i * 8);
    }
}

// `count` samples of a readable form into levels.
inline void unpack_levels(const uint8_t* in, SampleForm form, size_t count, uint32_t* out)
{
    if (form.kind == SampleKind::floating) {
        for (size_t i = 0; i < count; i++)
            out[i] = float_level(float_sample(in, form.bits, i));
        return;
    }
    if (form.bits == 8 && form.kind == SampleKind::unsigned_int) {
        std::copy_n(in, count, out);
        return;
    }
    const uint32_t sign = form.kind == SampleKind::signed_int ? uint32_t{1} << (level_bits(form) - 1) : 0;
    integer_levels(in, form, count, sign, out);
}

// Levels of n bits rounded to 8 as (v × 255 + (2^n - 1) / 2) / (2^n - 1): to_8_bits by a table up to 16
// bits, the same rule in 64 bits past them.
class EightBit {
public:
    explicit EightBit(uint16_t bits) : max_(level_max(bits))
    {
        if (bits > TABLE_BITS)
            return;
        table_.resize(size_t{max_} + 1);
        for (uint32_t v = 0; v <= max_; v++)
            table_[v] = to_8_bits(v, max_);
    }
    EightBit() : EightBit(8) {}

    uint8_t operator()(uint32_t level) const { return table_.empty() ? round(level) : table_[level]; }
    // The table, for levels of at most 16 bits; null past them.
    const uint8_t* table() const { return table_.empty() ? nullptr : table_.data(); }

private:
    static constexpr uint16_t TABLE_BITS = 16;
    uint8_t round(uint32_t level) const { return static_cast<uint8_t>((uint64_t{level} * 255 + max_ / 2) / max_); }

    uint32_t max_;
    std::vector<uint8_t> table_;
};

}  // namespace host::tiff

// The 8-bit route's row kernels: undoing each row's filter, byte by byte or, with SSE2, a pixel at a
// time, and turning the unfiltered rows into the store's ARGB.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "formats/png/png_internal.h"

namespace host::png {

namespace {

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int pa = std::abs(int{b} - c);
    const int pb = std::abs(int{a} - c);
    const int pc = std::abs(int{a} + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter, byte by byte. `out` and `up` are preceded by `bpp` zero bytes, the pixel left
// of the first, so that the first pixel needs no case of its own.
template <uint32_t bpp>
void unfilter_bytes(uint8_t filter, const uint8_t* in, const uint8_t* up, uint8_t* out, size_t length)
{
    const uint8_t* left = out - bpp;
    const uint8_t* up_left = up - bpp;
    switch (filter) {
    case FILTER_NONE: std::memcpy(out, in, length); break;
    case FILTER_SUB:
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(in[i] + left[i]);
        break;
    case FILTER_UP:
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(in[i] + up[i]);
        break;
    case FILTER_AVERAGE:
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(in[i] + ((left[i] + up[i]) >> 1));
        break;
    default:  // FILTER_PAETH; the caller refuses any filter past it
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(in[i] + paeth(left[i], up[i], up_left[i]));
        break;
    }
}

#ifdef __SSE2__
// Three- and four-byte pixels a whole pixel at a time: each depends on the one before it, so the gain is
// in doing its bytes together.
template <uint32_t bpp>
__m128i load_pixel(const uint8_t* bytes)
{
    int32_t value = 0;
    std::memcpy(&value, bytes, bpp);
    return _mm_cvtsi32_si128(value);
}

// A word read or written whole, not byte by byte, keeps a three-byte pixel's loop fast: the row buffers
// have room after their last pixel, and the filtered row is followed by the next row's filter byte
// except at the end of the image.
__m128i load_wide(const uint8_t* bytes)
{
    int32_t value;
    std::memcpy(&value, bytes, 4);
    return _mm_cvtsi32_si128(value);
}

void store_wide(uint8_t* bytes, __m128i pixel)
{
    const int32_t value = _mm_cvtsi128_si32(pixel);
    std::memcpy(bytes, &value, 4);
}

template <uint32_t bpp>
__m128i load_filtered(const uint8_t* in, size_t i, size_t length)
{
    return i + 4 <= length ? load_wide(in + i) : load_pixel<bpp>(in + i);
}

template <uint32_t bpp>
void unfilter_pixels(uint8_t filter, const uint8_t* in, const uint8_t* up, uint8_t* out, size_t length)
{
    switch (filter) {
    case FILTER_NONE: std::memcpy(out, in, length); break;
    case FILTER_SUB: {
        __m128i left = _mm_setzero_si128();
        for (size_t i = 0; i < length; i += bpp) {
            left = _mm_add_epi8(left, load_filtered<bpp>(in, i, length));
            store_wide(out + i, left);
        }
        break;
    }
    case FILTER_UP: {
        size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
        }
        for (; i < length; i++)
            out[i] = static_cast<uint8_t>(in[i] + up[i]);
        break;
    }
    case FILTER_AVERAGE: {
        // The average rounded down: the rounded-up one less the low bit that the two sums differ in.
        const __m128i ones = _mm_set1_epi8(1);
        __m128i left = _mm_setzero_si128();
        for (size_t i = 0; i < length; i += bpp) {
            const __m128i above = load_wide(up + i);
            const __m128i mean =
                _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), ones));
            left = _mm_add_epi8(mean, load_filtered<bpp>(in, i, length));
            store_wide(out + i, left);
        }
        break;
    }
    default: {  // FILTER_PAETH
        // In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|, and the first of a, b, c whose
        // distance is the least.
        const __m128i zero = _mm_setzero_si128();
        const auto magnitude = [zero](__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(zero, value)); };
        __m128i a = zero;
        __m128i c = zero;
        for (size_t i = 0; i < length; i += bpp) {
            const __m128i b = _mm_unpacklo_epi8(load_wide(up + i), zero);
            const __m128i from_b = _mm_sub_epi16(b, c);
            const __m128i from_a = _mm_sub_epi16(a, c);
            const __m128i pa = magnitude(from_b);
            const __m128i pb = magnitude(from_a);
            const __m128i pc = magnitude(_mm_add_epi16(from_a, from_b));
            const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
            const __m128i take_a = _mm_cmpeq_epi16(least, pa);
            const __m128i take_b = _mm_cmpeq_epi16(least, pb);
            const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
            const __m128i predicted = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
            const __m128i pixel =
                _mm_add_epi8(_mm_packus_epi16(predicted, predicted), load_filtered<bpp>(in, i, length));
            store_wide(out + i, pixel);
            a = _mm_unpacklo_epi8(pixel, zero);
            c = b;
        }
        break;
    }
    }
}
#else
template <uint32_t bpp>
void unfilter_pixels(uint8_t filter, const uint8_t* in, const uint8_t* up, uint8_t* out, size_t length)
{
    unfilter_bytes<bpp>(filter, in, up, out, length);
}
#endif

// A pixel's bytes as one word in memory order, and back.
uint32_t load_word(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

void store_word(uint8_t* bytes, uint32_t word)
{
    std::memcpy(bytes, &word, 4);
}

// The word of the bytes (a, b, c, d) as the word of (0, a, b, c): one byte later in memory.
constexpr uint32_t byte_later(uint32_t word)
{
    return std::endian::native == std::endian::little ? word << 8 : word >> 8;
}

// The word with `byte` as its first byte in memory and zeros after.
constexpr uint32_t first_byte(uint8_t byte)
{
    return std::endian::native == std::endian::little ? uint32_t{byte} : uint32_t{byte} << 24;
}

}  // namespace

void unfilter(uint32_t bpp, uint8_t filter, const uint8_t* in, const uint8_t* up, uint8_t* out, size_t length)
{
    switch (bpp) {
    case 1: return unfilter_bytes<1>(filter, in, up, out, length);
    case 2: return unfilter_bytes<2>(filter, in, up, out, length);
    case 3: return unfilter_pixels<3>(filter, in, up, out, length);
    default: return unfilter_pixels<4>(filter, in, up, out, length);
    }
}

void rgba_row(const uint8_t* in, uint8_t* out, uint32_t width)
{
    uint32_t x = 0;
#ifdef __SSE2__
    // Turning each pixel's word a byte round is the same for four at once.
    for (; x + 4 <= width; x += 4) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t{x} * 4));
        const __m128i turned = _mm_or_si128(_mm_slli_epi32(words, 8), _mm_srli_epi32(words, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 4), turned);
    }
#endif
    for (; x < width; x++) {
        const uint8_t* pixel = in + size_t{x} * 4;
        uint8_t* argb = out + size_t{x} * 4;
        argb[0] = pixel[3];
        argb[1] = pixel[0];
        argb[2] = pixel[1];
        argb[3] = pixel[2];
    }
}

void rgb_row(const uint8_t* in, uint8_t* out, uint32_t width, std::optional<uint32_t> key)
{
    const uint32_t opaque = first_byte(0xFF);
    if (!key) {
        for (uint32_t x = 0; x < width; x++)
            store_word(out + size_t{x} * 4, byte_later(load_word(in + size_t{x} * 3)) | opaque);
        return;
    }
    for (uint32_t x = 0; x < width; x++) {
        const uint32_t word = byte_later(load_word(in + size_t{x} * 3));
        store_word(out + size_t{x} * 4, word | (word == *key ? 0 : opaque));
    }
}

void grey_alpha_row(const uint8_t* in, uint8_t* out, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++) {
        const uint8_t grey = in[size_t{x} * 2];
        uint8_t* argb = out + size_t{x} * 4;
        argb[0] = in[size_t{x} * 2 + 1];
        argb[1] = grey;
        argb[2] = grey;
        argb[3] = grey;
    }
}

std::optional<uint32_t> rgb_key(const std::optional<spng_trns>& trns)
{
    if (!trns)
        return std::nullopt;
    // The word that a matching pixel's colour bytes make after `byte_later`.
    const std::array<uint8_t, 4> bytes = {0, static_cast<uint8_t>(trns->red), static_cast<uint8_t>(trns->green),
                                          static_cast<uint8_t>(trns->blue)};
    return load_word(bytes.data());
}

}  // namespace host::png

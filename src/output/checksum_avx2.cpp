// The checksum's kernel with AVX2: four blocks a vector while the planes are solved. Built for AVX2 whatever
// the build's own target, and run only where cpu_has_avx2().
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/checksum.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "output/checksum_planes.h"

namespace kalvory {

namespace {

using Lanes4 = uint64_t __attribute__((vector_size(32)));

struct Avx2Ops {
    using V = Lanes4;
    static constexpr unsigned LANES = 4;
    static uint64_t sign_bits(V value)
    {
        return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(reinterpret_cast<__m256i>(value))));
    }
    static V lane_masks(uint64_t bits, unsigned first)
    {
        const __m256i lane_bit = _mm256_setr_epi64x(1, 2, 4, 8);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(static_cast<int64_t>(bits >> first)), lane_bit);
        return reinterpret_cast<V>(_mm256_cmpeq_epi64(set, lane_bit));
    }
};

// Plane i of a block is the top bit of every byte once the bytes are shifted left by 7 − i.
void split(const uint8_t* bytes, PlaneState& s, unsigned blocks)
{
    for (unsigned j = 0; j < blocks; j++) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + BLOCK_BYTES * j));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + BLOCK_BYTES * j + 32));
        for (unsigned i = 8; i-- > 0;) {
            const uint32_t low_bits = static_cast<uint32_t>(_mm256_movemask_epi8(low));
            const uint32_t high_bits = static_cast<uint32_t>(_mm256_movemask_epi8(high));
            s.b[i][j] = low_bits | uint64_t{high_bits} << 32;
            low = _mm256_add_epi8(low, low);
            high = _mm256_add_epi8(high, high);
        }
    }
}

// The y bytes of four blocks from their planes. Interleaving the eight planes' bytes (8, then 16, then 32
// bits at a time) puts byte w of planes 0 to 7 of a block in one 64-bit lane; its 8 × 8 bit transpose is
// then bytes 8w to 8w + 7. Within each 128-bit half the lanes are two blocks (2h and 2h + 1 of the half).
void merge_group(const PlaneState& s, unsigned first, uint8_t* out)
{
    __m256i planes[8];
    for (unsigned i = 0; i < 8; i++)
        planes[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.y[i] + first));
    for (unsigned half = 0; half < 2; half++) {
        __m256i pairs[4];
        for (unsigned a = 0; a < 4; a++)
            pairs[a] = half == 0 ? _mm256_unpacklo_epi8(planes[2 * a], planes[2 * a + 1])
                                 : _mm256_unpackhi_epi8(planes[2 * a], planes[2 * a + 1]);
        for (unsigned q = 0; q < 2; q++) {
            const __m256i low =
                q == 0 ? _mm256_unpacklo_epi16(pairs[0], pairs[1]) : _mm256_unpackhi_epi16(pairs[0], pairs[1]);
            const __m256i high =
                q == 0 ? _mm256_unpacklo_epi16(pairs[2], pairs[3]) : _mm256_unpackhi_epi16(pairs[2], pairs[3]);
            const __m256i a =
                reinterpret_cast<__m256i>(bit_transpose(reinterpret_cast<Lanes4>(_mm256_unpacklo_epi32(low, high))));
            const __m256i b =
                reinterpret_cast<__m256i>(bit_transpose(reinterpret_cast<Lanes4>(_mm256_unpackhi_epi32(low, high))));
            uint8_t* at = out + 64 * half + 32 * q;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 128), _mm256_permute2x128_si256(a, b, 0x31));
        }
    }
}

uint32_t horizontal_sum(__m256i lanes)
{
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

// Σ d_k P^(n−k), d = y − (y ^ b), with 16-bit multiply-adds of d by the powers' two halves.
uint32_t weighted_sum(const uint8_t* y_bytes, const uint8_t* bytes, unsigned length)
{
    const unsigned first = BATCH_BYTES - length;
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    for (unsigned k = 0; k < length; k += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y_bytes + k)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)));
        const __m256i d = _mm256_sub_epi16(y, _mm256_xor_si256(y, b));
        const auto* weight_low = reinterpret_cast<const __m256i*>(fnv_powers_low.data() + first + k);
        const auto* weight_high = reinterpret_cast<const __m256i*>(fnv_powers_high.data() + first + k);
        low = _mm256_add_epi32(low, _mm256_madd_epi16(d, _mm256_load_si256(weight_low)));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(d, _mm256_load_si256(weight_high)));
    }
    return horizontal_sum(low) + (horizontal_sum(high) << 16);
}

uint32_t avx2_batch(uint32_t hash, const uint8_t* bytes, unsigned blocks)
{
    PlaneState s;
    alignas(64) uint8_t y_bytes[BATCH_BYTES];
    split(bytes, s, blocks);
    solve_planes<Avx2Ops>(s, blocks, hash & 0xFF);
    for (unsigned j = 0; j < blocks; j += 4)
        merge_group(s, j, y_bytes + BLOCK_BYTES * j);
    return end_state(hash, BLOCK_BYTES * blocks, weighted_sum(y_bytes, bytes, BLOCK_BYTES * blocks));
}

}  // namespace

uint32_t fnv1a_avx2(uint32_t hash, const uint8_t* bytes, size_t length)
{
    return run_batches<avx2_batch>(hash, bytes, length);
}

}  // namespace kalvory

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The checksum's kernel with AVX-512 (F, BW, DQ): eight blocks a vector while the planes are solved, and a
// block's 64 bytes to and from its planes through byte masks. Built for AVX-512 whatever the build's own
// target, and run only where cpu_has_avx512().
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/checksum.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq")
#endif

#include "output/checksum_planes.h"

namespace kalvory {

namespace {

using Lanes8 = uint64_t __attribute__((vector_size(64)));

struct Avx512Ops {
    using V = Lanes8;
    static constexpr unsigned LANES = 8;
    static uint64_t sign_bits(V value) { return _cvtmask8_u32(_mm512_movepi64_mask(reinterpret_cast<__m512i>(value))); }
    static V lane_masks(uint64_t bits, unsigned first)
    {
        return reinterpret_cast<V>(_mm512_movm_epi64(_cvtu32_mask8(static_cast<uint32_t>(bits >> first) & 0xFF)));
    }
};

// Plane i of a block is the top bit of every byte once the bytes are shifted left by 7 − i.
void split(const uint8_t* bytes, PlaneState& s, unsigned blocks)
{
    for (unsigned j = 0; j < blocks; j++) {
        __m512i block = _mm512_loadu_si512(bytes + BLOCK_BYTES * j);
        for (unsigned i = 8; i-- > 0;) {
            s.b[i][j] = _cvtmask64_u64(_mm512_movepi8_mask(block));
            block = _mm512_add_epi8(block, block);
        }
    }
}

// Bit i of every byte of a block set from plane i.
__m512i merge_block(const PlaneState& s, unsigned block)
{
    __m512i bytes = _mm512_setzero_si512();
    for (unsigned i = 0; i < 8; i++)
        bytes = _mm512_mask_add_epi8(bytes, _cvtu64_mask64(s.y[i][block]), bytes,
                                     _mm512_set1_epi8(static_cast<char>(1 << i)));
    return bytes;
}

// d = y − (y ^ b) for 32 bytes, times the powers' two halves, into the sums.
void add_products(__m256i y_bytes, __m256i bytes, const int16_t* low_weights, const int16_t* high_weights, __m512i& low,
                  __m512i& high)
{
    const __m512i y = _mm512_cvtepu8_epi16(y_bytes);
    const __m512i d = _mm512_sub_epi16(y, _mm512_xor_si512(y, _mm512_cvtepu8_epi16(bytes)));
    low = _mm512_add_epi32(low, _mm512_madd_epi16(d, _mm512_load_si512(low_weights)));
    high = _mm512_add_epi32(high, _mm512_madd_epi16(d, _mm512_load_si512(high_weights)));
}

uint32_t avx512_batch(uint32_t hash, const uint8_t* bytes, unsigned blocks)
{
    PlaneState s;
    split(bytes, s, blocks);
    solve_planes<Avx512Ops>(s, blocks, hash & 0xFF);
    const unsigned first = BATCH_BYTES - BLOCK_BYTES * blocks;
    __m512i low = _mm512_setzero_si512();
    __m512i high = _mm512_setzero_si512();
    for (unsigned j = 0; j < blocks; j++) {
        const __m512i y = merge_block(s, j);
        const __m512i b = _mm512_loadu_si512(bytes + BLOCK_BYTES * j);
        const unsigned at = first + BLOCK_BYTES * j;
        add_products(_mm512_castsi512_si256(y), _mm512_castsi512_si256(b), fnv_powers_low.data() + at,
                     fnv_powers_high.data() + at, low, high);
        add_products(_mm512_extracti64x4_epi64(y, 1), _mm512_extracti64x4_epi64(b, 1), fnv_powers_low.data() + at + 32,
                     fnv_powers_high.data() + at + 32, low, high);
    }
    const uint32_t sum = static_cast<uint32_t>(_mm512_reduce_add_epi32(low)) +
                         (static_cast<uint32_t>(_mm512_reduce_add_epi32(high)) << 16);
    return end_state(hash, BLOCK_BYTES * blocks, sum);
}

}  // namespace

uint32_t fnv1a_avx512(uint32_t hash, const uint8_t* bytes, size_t length)
{
    return run_batches<avx512_batch>(hash, bytes, length);
}

}  // namespace kalvory

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

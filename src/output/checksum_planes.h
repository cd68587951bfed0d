// What every fast path of the checksum shares: the batch, the powers of the prime, and the solving of
// the low byte's chain bit plane by bit plane. Included by the path's own file alone, each with its own
// copy (internal linkage), so that a path built for a wider CPU never lends its code to another.
//
// FNV-1a is h' = (h ^ b) × P. Only the low byte of h is serial: the low 8 bits of a product need only the
// low 8 bits of its factors, so the low byte l runs its own chain, l' = (l ^ b) × 0x93 mod 256. The rest
// is linear: with d = (l ^ b) − l, h' = (h + d) × P, so over n bytes h_n = h_0 P^n + Σ d_k P^(n−k).
// The low byte's chain is solved bit by bit: multiplying by an odd number leaves bit i of the product
// as bit i of the factor xor a function of the bits below it, so with the planes below i known, plane i
// of every byte's state is a prefix xor of (b_i xor that function) over the block, and only one start bit
// a plane passes from block to block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/checksum.h"

namespace kalvory {

// A block is the 64 bytes of one 64-bit plane word; a batch, the blocks that are solved plane by plane
// together; a group, the unit a batch is made of (eight blocks, the widest vector of blocks).
inline constexpr unsigned BLOCK_BYTES = 64;
inline constexpr unsigned BATCH_BLOCKS = 64;
inline constexpr unsigned BATCH_BYTES = BLOCK_BYTES * BATCH_BLOCKS;
inline constexpr unsigned GROUP_BLOCKS = 8;
inline constexpr unsigned GROUP_BYTES = BLOCK_BYTES * GROUP_BLOCKS;

// fnv_powers[k] is P^(BATCH_BYTES − k): the weight of byte k of a whole batch, and of byte k − (BATCH_BYTES
// − n) of a batch of n bytes. Split into 16-bit halves for the vector paths' 16-bit multiply-adds: the low
// half taken as signed, and the high half raised by one where that made the low half negative, so that
// low + high × 2^16 is still the power mod 2^32.
alignas(64) extern const std::array<uint32_t, BATCH_BYTES> fnv_powers;
alignas(64) extern const std::array<int16_t, BATCH_BYTES> fnv_powers_low;
alignas(64) extern const std::array<int16_t, BATCH_BYTES> fnv_powers_high;

namespace {

// The bytes of a batch as bit planes (b), the state's low byte xor the input byte as bit planes (y),
// each plane-major: word j of a plane is block j, bit k of it byte k of the block.
struct PlaneState {
    alignas(64) uint64_t b[8][BATCH_BLOCKS];
    alignas(64) uint64_t y[8][BATCH_BLOCKS];
    // The carries of y × 0x93 = y + w + (w << 3) + (w << 6), w = y << 1, into the plane being solved:
    // of w + (w << 3), and of y + the rest. The third sum carries nothing below bit 8.
    alignas(64) uint64_t carry_w[BATCH_BLOCKS];
    alignas(64) uint64_t carry_y[BATCH_BLOCKS];
    // Between the two passes over a plane: each block's prefix xor, and its bits of w × 0x49.
    alignas(64) uint64_t prefix[BATCH_BLOCKS];
    alignas(64) uint64_t sum_w[BATCH_BLOCKS];
};

template <typename V>
inline V load_lanes(const uint64_t* words)
{
    V value;
    std::memcpy(&value, words, sizeof value);
    return value;
}

template <typename V>
inline void store_lanes(uint64_t* words, V value)
{
    std::memcpy(words, &value, sizeof value);
}

template <typename V>
inline V majority(V a, V b, V c)
{
    return (a & b) | (c & (a | b));
}

// Bit k becomes the xor of bits 0 to k.
template <typename V>
inline V prefix_xor(V x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Bit 8r + c to bit 8c + r in every 64-bit lane: the 8 × 8 bit matrix of eight bytes transposed.
template <typename V>
inline V bit_transpose(V x)
{
    V t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Plane I of every block of the batch, the planes below it solved. Ops gives the lanes: V holds LANES
// blocks, sign_bits(v) the top bit of each lane as bit 0, 1, ..., and lane_masks(s, j) each lane all ones
// where bit j + lane of s is set.
template <typename Ops, unsigned I>
inline void solve_plane(PlaneState& s, unsigned blocks, uint32_t start)
{
    using V = typename Ops::V;
    uint64_t parities = 0;
    for (unsigned j = 0; j < blocks; j += Ops::LANES) {
        // Bits I of w, w << 3 and w << 6 are bits I − 1, I − 4 and I − 7 of y.
        V w0{}, w3{}, w6{}, cw{}, cy{};
        if constexpr (I >= 1)
            w0 = load_lanes<V>(s.y[I - 1] + j);
        if constexpr (I >= 4)
            w3 = load_lanes<V>(s.y[I - 4] + j);
        if constexpr (I >= 7)
            w6 = load_lanes<V>(s.y[I - 7] + j);
        if constexpr (I >= 5)
            cw = load_lanes<V>(s.carry_w + j);
        if constexpr (I >= 4 && I < 7)
            store_lanes(s.carry_w + j, majority(w0, w3, cw));
        if constexpr (I >= 2)
            cy = load_lanes<V>(s.carry_y + j);
        const V sum = w0 ^ w3 ^ cw ^ w6;
        const V prefix = prefix_xor(load_lanes<V>(s.b[I] + j) ^ sum ^ cy);
        store_lanes(s.prefix + j, prefix);
        store_lanes(s.sum_w + j, sum);
        parities |= Ops::sign_bits(prefix) << j;
    }
    // The start bit of each block: the batch's, xor the parities of the blocks before it.
    const uint64_t starts = (prefix_xor(parities) << 1) ^ (0 - uint64_t{(start >> I) & 1});
    for (unsigned j = 0; j < blocks; j += Ops::LANES) {
        const V b = load_lanes<V>(s.b[I] + j);
        const V y = (load_lanes<V>(s.prefix + j) << 1) ^ Ops::lane_masks(starts, j) ^ b;
        store_lanes(s.y[I] + j, y);
        if constexpr (I >= 1 && I < 7) {
            V cy{};
            if constexpr (I >= 2)
                cy = load_lanes<V>(s.carry_y + j);
            store_lanes(s.carry_y + j, majority(y, load_lanes<V>(s.sum_w + j), cy));
        }
    }
}

// s.y from s.b, the low byte of the state at the batch's start being `start`.
template <typename Ops>
inline void solve_planes(PlaneState& s, unsigned blocks, uint32_t start)
{
    solve_plane<Ops, 0>(s, blocks, start);
    solve_plane<Ops, 1>(s, blocks, start);
    solve_plane<Ops, 2>(s, blocks, start);
    solve_plane<Ops, 3>(s, blocks, start);
    solve_plane<Ops, 4>(s, blocks, start);
    solve_plane<Ops, 5>(s, blocks, start);
    solve_plane<Ops, 6>(s, blocks, start);
    solve_plane<Ops, 7>(s, blocks, start);
}

// The batch's end state from its start and Σ d_k P^(n−k) over its n bytes.
inline uint32_t end_state(uint32_t hash, unsigned bytes, uint32_t sum)
{
    return hash * fnv_powers[BATCH_BYTES - bytes] + sum;
}

// Whole batches, then groups, through `batch`; what is left short of a group, the serial loop.
template <uint32_t (*batch)(uint32_t, const uint8_t*, unsigned)>
inline uint32_t run_batches(uint32_t hash, const uint8_t* bytes, size_t length)
{
    while (length >= GROUP_BYTES) {
        const unsigned blocks =
            length >= BATCH_BYTES ? BATCH_BLOCKS : static_cast<unsigned>(length / GROUP_BYTES) * GROUP_BLOCKS;
        hash = batch(hash, bytes, blocks);
        bytes += size_t{blocks} * BLOCK_BYTES;
        length -= size_t{blocks} * BLOCK_BYTES;
    }
    return fnv1a_serial(hash, bytes, length);
}

}  // namespace
}  // namespace kalvory

#include "output/checksum.h"

#include <bit>

#include "output/checksum_planes.h"

namespace kalvory {

static constexpr std::array<uint32_t, BATCH_BYTES> power_table()
{
    std::array<uint32_t, BATCH_BYTES> powers{};
    uint32_t power = FNV_PRIME;
    for (unsigned k = BATCH_BYTES; k-- > 0;) {
        powers[k] = power;
        power *= FNV_PRIME;
    }
    return powers;
}

static constexpr std::array<int16_t, BATCH_BYTES> power_half_table(bool high)
{
    std::array<int16_t, BATCH_BYTES> halves{};
    const std::array<uint32_t, BATCH_BYTES> powers = power_table();
    for (unsigned k = 0; k < BATCH_BYTES; k++) {
        const uint32_t low = powers[k] & 0xFFFF;
        const uint32_t borrow = low >= 0x8000 ? 1 : 0;
        halves[k] = static_cast<int16_t>(high ? ((powers[k] >> 16) + borrow) & 0xFFFF : low);
    }
    return halves;
}

alignas(64) constinit const std::array<uint32_t, BATCH_BYTES> fnv_powers = power_table();
alignas(64) constinit const std::array<int16_t, BATCH_BYTES> fnv_powers_low = power_half_table(false);
alignas(64) constinit const std::array<int16_t, BATCH_BYTES> fnv_powers_high = power_half_table(true);

uint32_t fnv1a_serial(uint32_t hash, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ bytes[i]) * FNV_PRIME;
    return hash;
}

// Eight bytes as a word with byte k in bits 8k to 8k + 7, whatever the host's byte order.
static uint64_t load_bytes(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t swapped = 0;
        for (unsigned k = 0; k < 8; k++)
            swapped |= ((word >> (8 * k)) & 0xFF) << (8 * (7 - k));
        word = swapped;
    }
    return word;
}

// Byte i of word w to byte w of word i: the 8 × 8 byte matrix of eight words transposed, by swapping
// its 4 × 4, 2 × 2 and single-byte off-diagonal corners.
static void byte_transpose(uint64_t* words)
{
    for (unsigned width = 4; width >= 1; width /= 2) {
        const unsigned shift = 8 * width;
        const uint64_t keep = width == 4   ? 0x00000000FFFFFFFFull
                              : width == 2 ? 0x0000FFFF0000FFFFull
                                           : 0x00FF00FF00FF00FFull;
        for (unsigned w = 0; w < 8; w++) {
            if ((w & width) != 0)
                continue;
            const uint64_t a = words[w];
            const uint64_t b = words[w + width];
            words[w] = (a & keep) | ((b & keep) << shift);
            words[w + width] = ((a >> shift) & keep) | (b & ~keep);
        }
    }
}

// One 64-bit lane: a block at a time.
struct WordOps {
    using V = uint64_t;
    static constexpr unsigned LANES = 1;
    static uint64_t sign_bits(V value) { return value >> 63; }
    static V lane_masks(uint64_t bits, unsigned first) { return 0 - ((bits >> first) & 1); }
};

// Plane i of a block from its 64 bytes: each word's 8 × 8 bits transposed gives byte i as plane i of its
// eight bytes, and the byte transpose gathers those into one word a plane.
static void split_block(const uint8_t* bytes, PlaneState& s, unsigned block)
{
    uint64_t words[8];
    for (unsigned w = 0; w < 8; w++)
        words[w] = bit_transpose(load_bytes(bytes + 8 * w));
    byte_transpose(words);
    for (unsigned i = 0; i < 8; i++)
        s.b[i][block] = words[i];
}

// Σ d_k P^(n−k) over one block, its y bytes put back from the planes the way split_block took them apart.
static uint32_t block_sum(const uint8_t* bytes, const PlaneState& s, unsigned block, const uint32_t* weights)
{
    uint64_t words[8];
    for (unsigned i = 0; i < 8; i++)
        words[i] = s.y[i][block];
    byte_transpose(words);
    uint32_t sum = 0;
    for (unsigned w = 0; w < 8; w++) {
        const uint64_t y_bytes = bit_transpose(words[w]);
        for (unsigned k = 0; k < 8; k++) {
            const uint32_t y = (y_bytes >> (8 * k)) & 0xFF;
            const uint32_t d = y - (y ^ bytes[8 * w + k]);
            sum += d * weights[8 * w + k];
        }
    }
    return sum;
}

static uint32_t words_batch(uint32_t hash, const uint8_t* bytes, unsigned blocks)
{
    PlaneState s;
    for (unsigned j = 0; j < blocks; j++)
        split_block(bytes + BLOCK_BYTES * j, s, j);
    solve_planes<WordOps>(s, blocks, hash & 0xFF);
    const uint32_t* weights = fnv_powers.data() + BATCH_BYTES - BLOCK_BYTES * blocks;
    uint32_t sum = 0;
    for (unsigned j = 0; j < blocks; j++)
        sum += block_sum(bytes + BLOCK_BYTES * j, s, j, weights + BLOCK_BYTES * j);
    return end_state(hash, BLOCK_BYTES * blocks, sum);
}

uint32_t fnv1a_words(uint32_t hash, const uint8_t* bytes, size_t length)
{
    return run_batches<words_batch>(hash, bytes, length);
}

#if defined(__x86_64__)
bool cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq");
}
#endif

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

static Kernel fastest_kernel()
{
#if defined(__x86_64__)
    if (cpu_has_avx512())
        return fnv1a_avx512;
    if (cpu_has_avx2())
        return fnv1a_avx2;
#endif
    // Without vector lanes the planes cost more than the multiplies they save: fnv1a_words takes twice the
    // serial loop's time on an x86-64 core held to its 64-bit registers.
    return fnv1a_serial;
}

uint32_t fnv1a(uint32_t hash, const uint8_t* bytes, size_t length)
{
    static const Kernel kernel = fastest_kernel();
    return kernel(hash, bytes, length);
}

}  // namespace kalvory

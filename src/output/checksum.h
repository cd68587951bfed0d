// The running checksum's kernel: FNV-1a over a run of bytes, with the same result as the byte-by-byte
// loop, on every path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvory {

inline constexpr uint32_t FNV_OFFSET_BASIS = 0x811C9DC5;
inline constexpr uint32_t FNV_PRIME = 0x01000193;

// The state after `length` more bytes: one xor and one multiply a byte, each waiting for the last.
uint32_t fnv1a_serial(uint32_t hash, const uint8_t* bytes, size_t length);
// The same value from bit planes on 64-bit words, in plain C++ for any machine.
uint32_t fnv1a_words(uint32_t hash, const uint8_t* bytes, size_t length);
#if defined(__x86_64__)
// The same with AVX2, and with AVX-512 (F, BW, DQ); each only where the CPU has it.
uint32_t fnv1a_avx2(uint32_t hash, const uint8_t* bytes, size_t length);
uint32_t fnv1a_avx512(uint32_t hash, const uint8_t* bytes, size_t length);
bool cpu_has_avx2();
bool cpu_has_avx512();
#endif

// The fastest of the paths above that this CPU runs.
uint32_t fnv1a(uint32_t hash, const uint8_t* bytes, size_t length);

}  // namespace kalvory

// FNV-1a over bytes, written out plainly: the one oracle for the program's checksum, in the scripted runs
// and the whole runs alike. It needs nothing of the host or the program.
#pragma once

#include <cstdint>
#include <span>

namespace support {

inline uint32_t fnv1a(std::span<const uint8_t> bytes, uint32_t hash = 0x811C9DC5)
{
    for (uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x01000193u;
    return hash;
}

}  // namespace support

// The ISO-BMFF box walker that AVIF's recognition and its reader share: recognition stays in the host,
// the reader lives in its module (see formats/modules/modules.cpp), and both walk the same boxes the same way.
// A box: a 32-bit big-endian size (1: a 64-bit size follows the type; 0: to the end of the file), a
// four-byte type, then the contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "formats/endian.h"

namespace host::avif_boxes {

inline constexpr size_t BOX_HEADER_BYTES = 8;
inline constexpr size_t LARGE_SIZE_BYTES = 8;

// One box: its type and contents, within the bytes it came from.
struct Box {
    std::span<const uint8_t> type;
    std::span<const uint8_t> contents;
};

// The box at the start of `bytes`, or false when it does not fit.
inline bool next_box(std::span<const uint8_t> bytes, Box& box, size_t& length)
{
    if (bytes.size() < BOX_HEADER_BYTES)
        return false;
    uint64_t size = endian::be32(bytes, 0);
    size_t header = BOX_HEADER_BYTES;
    if (size == 1) {
        if (bytes.size() < BOX_HEADER_BYTES + LARGE_SIZE_BYTES)
            return false;
        size = uint64_t{endian::be32(bytes, 8)} << 32 | endian::be32(bytes, 12);
        header += LARGE_SIZE_BYTES;
    } else if (size == 0) {
        size = bytes.size();
    }
    if (size < header || size > bytes.size())
        return false;
    box = {bytes.subspan(4, 4), bytes.subspan(header, size_t(size) - header)};
    length = size_t(size);
    return true;
}

inline bool is(const Box& box, const char* type)
{
    return std::memcmp(box.type.data(), type, 4) == 0;
}

}  // namespace host::avif_boxes

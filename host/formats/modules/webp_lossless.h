// The start of a lossless WebP bitstream, read far enough to tell what libwebp's lossless decoder takes from
// malloc for the picture, so that the reader can make the heap ready for it (base/heap_ahead.h).
//
//   VP8L chunk  0x2F, then bits least significant first: 14-bit width - 1, 14-bit height - 1, the alpha
//               hint, a 3-bit version; then each transform: a 1 (a 0 ends them), its 2-bit type and its data:
//               0 predictor and 1 colour transform (3-bit block size, then an entropy-coded sub-image),
//               2 subtract green (none), 3 colour indexing (8-bit colour count - 1, then the palette).
//
// Colour indexing packs 8, 4 or 2 pixels to a word for up to 2, 4 or 16 colours. The chunk is the file's
// first VP8L (after "RIFF", its size and "WEBP", among the extended format's chunks) or an animation frame's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "formats/endian.h"

namespace host::webp_lossless {

// A bitstream's bits, least significant first.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // The next `count` bits (at most 32), or nothing once the bytes ran out.
    std::optional<uint32_t> read(uint32_t count)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; i++, position_++) {
            if (position_ / 8 >= bytes_.size())
                return std::nullopt;
            value |= uint32_t((bytes_[position_ / 8] >> (position_ % 8)) & 1) << i;
        }
        return value;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// The data of the first VP8L chunk, cut to the bytes there are; empty where there is none.
inline std::span<const uint8_t> chunk(std::span<const uint8_t> bytes)
{
    constexpr size_t RIFF_HEADER = 12, CHUNK_HEADER = 8;
    size_t at = bytes.size() >= RIFF_HEADER && std::memcmp(bytes.data(), "RIFF", 4) == 0 ? RIFF_HEADER : 0;
    while (at <= bytes.size() && bytes.size() - at >= CHUNK_HEADER) {
        const uint32_t size = endian::le32(bytes, at + 4);
        const size_t data = at + CHUNK_HEADER;
        if (std::memcmp(bytes.data() + at, "VP8L", 4) == 0)
            return bytes.subspan(data, std::min<size_t>(size, bytes.size() - data));
        if (size > bytes.size() - data)
            break;
        at = data + size + (size & 1);
    }
    return {};
}

// The bytes of the one big block that libwebp 1.2's lossless decoder takes for a picture `width` x `height`:
// its pixels, packed as colour indexing packs them, and 17 rows of the full width for its caches; 0 where
// the bitstream's start does not read. Colour indexing is seen where it comes before any predictor or colour
// transform, whose sub-images would have to be decoded to read on (libwebp's encoder puts it first);
// otherwise the pixels are taken as unpacked, which can only be too many.
inline size_t block_bytes(std::span<const uint8_t> bytes, uint64_t width, uint64_t height)
{
    constexpr uint8_t SIGNATURE = 0x2F;
    constexpr uint32_t HEADER_BITS = 14 + 14 + 1 + 3, CACHE_ROWS = 17;
    constexpr uint32_t SUBTRACT_GREEN = 2, COLOR_INDEXING = 3, MOST_TRANSFORMS = 4;
    const std::span<const uint8_t> data = chunk(bytes);
    if (data.empty() || data[0] != SIGNATURE)
        return 0;
    Bits bits(data.subspan(1));
    if (!bits.read(HEADER_BITS))
        return 0;
    uint64_t packed = width;
    for (uint32_t i = 0; i < MOST_TRANSFORMS; i++) {
        const std::optional<uint32_t> present = bits.read(1);
        const std::optional<uint32_t> type = present == 1u ? bits.read(2) : std::nullopt;
        if (type == COLOR_INDEXING) {
            const std::optional<uint32_t> colours = bits.read(8);  // the count less one
            if (!colours)
                return 0;
            const uint32_t shift = *colours >= 16 ? 0 : *colours >= 4 ? 1 : *colours >= 2 ? 2 : 3;
            packed = (width + (uint64_t{1} << shift) - 1) >> shift;
        }
        if (type != SUBTRACT_GREEN)
            break;
    }
    return size_t((packed * height + width * CACHE_ROWS) * 4);
}

}  // namespace host::webp_lossless

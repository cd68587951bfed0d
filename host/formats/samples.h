// Samples of other depths brought to the store's 8 bits, and pixels of another order to its ARGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace host {

// A sample of 0 to `max` rounded to the nearest of 0 to 255, as (value × 255 + max / 2) / max: the rule of
// every reader whose samples are deeper or shallower than a byte and not a power-of-two stretch of one.
// Exact in 32 bits for every max up to 65535; for max 255 it gives the value back.
constexpr uint8_t to_8_bits(uint32_t value, uint32_t max)
{
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// RGBA, as libraries hand their pixels over, to the store's ARGB, pixel by pixel in place.
inline void rgba_to_argb(std::span<uint8_t> pixels)
{
    uint8_t* bytes = pixels.data();
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        const uint8_t alpha = bytes[i + 3];
        std::memmove(bytes + i + 1, bytes + i, 3);
        bytes[i] = alpha;
    }
}

}  // namespace host

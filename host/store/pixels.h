// Pixels out of the picture store: palette indices of a row, and ARGB rectangles for the pixel-array read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "store/picture.h"

namespace host {

// The word whose bytes in memory are alpha, red, green, blue, whatever the host's byte order: an ARGB
// pixel that can be stored with one copy, and masked or or-ed as a whole.
inline uint32_t argb_word(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue)
{
    const uint8_t bytes[4] = {alpha, red, green, blue};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The ARGB of every index of an indexed picture, as words whose memory bytes are alpha, red, green,
// blue: the palette entry's colour, its own alpha, and alpha 0 for the transparent colour.
// Indices past the palette are opaque black.
std::array<uint32_t, 256> argb_palette(const Picture& picture);

// The palette indices of row y of a planar picture, `picture.width` of them.
void planar_indices(const Picture& picture, uint32_t y, std::span<uint8_t> indices);

// Whether pixel x of row y of a planar picture with a mask plane is opaque.
bool mask_opaque(const Picture& picture, uint32_t y, uint32_t x);

// Writes the rectangle (left, top, width, height), already clipped to the picture, as ARGB rows of
// width × 4 bytes, `modulo` bytes apart, starting at `out`. Nothing outside those rows is touched.
void read_argb(const Picture& picture, uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t* out,
               size_t modulo);

// The whole picture as RGBA rows, for tests and tools that want plain pixels.
Bytes to_rgba(const Picture& picture);

}  // namespace host

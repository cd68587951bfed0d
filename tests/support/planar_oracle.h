// The planar pixel rule written out plainly, one bit of one plane at a time: the oracle that the fast
// row builder is held against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/datatypes.h"

namespace support {

inline void naive_planar_row(const BitMap& bitmap, uint32_t y, uint32_t width, const ColorRegister* colours,
                             uint32_t count, const BitMapHeader& header, uint8_t* row)
{
    for (uint32_t x = 0; x < width; x++) {
        uint32_t index = 0;
        for (int p = bitmap.Depth - 1; p >= 0; p--) {
            const uint8_t byte = bitmap.Planes[p][size_t{bitmap.BytesPerRow} * y + x / 8];
            index = index * 2 + ((byte >> (7 - x % 8)) & 1);
        }
        if (index >= count)
            index = 0;
        row[4 * x] = colours[index].red;
        row[4 * x + 1] = colours[index].green;
        row[4 * x + 2] = colours[index].blue;
        row[4 * x + 3] = header.bmh_Masking == mskHasTransparentColor && header.bmh_Transparent == index ? 0 : 255;
    }
}

}  // namespace support

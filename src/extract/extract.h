// The two extraction paths: the whole picture in one true-colour read, or the planar BitMap through its colours.
#pragma once

#include <cstdint>

#include "platform/datatypes.h"
#include "platform/intuition.h"

namespace kalvory {

// Taken when the picture class is version 43 or later.
int32_t extract_true_colour(Object* picture, const BitMapHeader* header, uint32_t alpha_channel, const char* path);

// Taken with an older picture class, or none.
int32_t extract_planar(Object* picture, const BitMapHeader* header, const char* path);

}  // namespace kalvory

namespace kalvory {

// One row of ARGB pixels becomes RGBA in place; without `keep_alpha` every alpha byte becomes 255.
void argb_to_rgba(uint8_t* row, uint32_t width, bool keep_alpha);

// The colours of every possible index, as RGBA words in memory order: an index at or above the colour
// count takes entry 0, and the transparent colour (masking 2) has alpha 0. Reads no entry that
// `depth` planes cannot index.
void planar_colours(const ColorRegister* colours, uint32_t count, uint32_t depth, const BitMapHeader* header,
                    uint32_t table[256]);

// Row y of the BitMap as `width` RGBA pixels, a plane byte (8 pixels) at a time.
void planar_row(const BitMap* bitmap, uint32_t y, uint32_t width, const uint32_t table[256], uint8_t* row);

}  // namespace kalvory

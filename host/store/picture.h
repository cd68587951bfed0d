// The picture store: what a reader fills from a file, and what the picture class serves from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace host {

// The BitMapHeader's masking values that a stored picture can carry (mskNone, mskHasTransparentColor and
// mskHasAlpha; the picture class holds them to those names). The store stays clear of the platform's
// headers, whose TRUE and FALSE the format libraries define as macros of their own.
enum class Masking : uint8_t {
    none = 0,
    transparent_colour = 2,  // with the index in `transparent`
    alpha = 4,               // an alpha channel, a mask plane or an alpha per colour
};

struct Rgb {
    uint8_t r, g, b;
};

// A decoded picture. Every reader gives one of three layouts:
//  - planar: ILBM's own rows, `planes` bitplanes of `plane_bytes` each, then the mask plane if
//    `mask_plane`; a row is `row_bytes` = (planes + mask) × plane_bytes. The leftmost pixel is the most
//    significant bit; plane 0 gives the least significant bit of the index.
//  - chunky: one palette index per byte, rows of `width` bytes.
//  - argb: four bytes per pixel, alpha, red, green, blue; rows of width × 4 bytes.
struct Picture {
    enum class Layout : uint8_t { planar, chunky, argb };

    Layout layout = Layout::argb;
    uint32_t width = 0;
    uint32_t height = 0;

    // For the BitMapHeader.
    uint8_t depth = 0;  // planes, or 24 or 32 for true colour
    Masking masking = Masking::none;
    uint16_t transparent = 0;  // the index of the transparent colour, with Masking::transparent_colour
    // Whether the picture carries alpha: a mask plane, an alpha channel or a transparent colour.
    bool alpha = false;

    // Indexed layouts (planar, chunky): the colours, at most 256, and optionally an alpha per entry.
    std::vector<Rgb> palette;
    std::vector<uint8_t> palette_alpha;  // empty, or one per palette entry

    // Planar layout only.
    uint32_t planes = 0;
    bool mask_plane = false;  // a set bit is an opaque pixel
    uint32_t plane_bytes = 0;
    uint32_t row_bytes = 0;

    Bytes pixels;

    // An alpha for each palette entry. All opaque: nothing changes. One entry clear and the rest opaque: that
    // entry is the transparent colour. Otherwise the palette carries its alpha.
    void set_palette_alpha(std::vector<uint8_t> entry_alpha);

    // One palette entry stands for the transparent pixels, and every other is opaque.
    void set_transparent_colour(uint16_t index)
    {
        masking = Masking::transparent_colour;
        transparent = index;
        alpha = true;
    }

    // True colour, with alpha or without: ARGB pixels, depth 32 with masking alpha, or depth 24 with none.
    void set_true_colour(bool with_alpha)
    {
        layout = Layout::argb;
        depth = with_alpha ? 32 : 24;
        masking = with_alpha ? Masking::alpha : Masking::none;
        alpha = with_alpha;
    }
};

}  // namespace host

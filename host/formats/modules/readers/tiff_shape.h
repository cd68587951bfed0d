// A TIFF picture's stored form, as the reader takes it from the first directory: what its blocks hold
// and how their samples make a pixel.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "formats/bounds.h"
#include "formats/modules/readers/tiff_samples.h"

namespace host::tiff {

inline constexpr uint16_t MAX_INDEXED_BITS = 8;

// How the colour samples make a pixel; `converted` is left to libtiff's RGBA interface.
enum class Model : uint8_t { grey, palette, rgb, cmyk, converted };

struct Shape {
    uint32_t width = 0;
    uint32_t height = 0;
    SampleForm form;
    uint16_t samples = 0;  // per pixel, extra samples included
    uint16_t colours = 0;  // the samples that make the colour
    Model model = Model::grey;
    bool min_is_white = false;
    bool separate = false;  // one plane per sample
    bool alpha = false;     // the first extra sample
    bool associated = false;
    bool tiled = false;
    uint32_t block_width = 0;  // a tile's, or the width of a strip
    uint32_t block_height = 0;
    uint16_t subsampling[2] = {1, 1};  // YCbCr stored subsampled: a block of luma per pair of chroma
    bounds::TiffCodec codec = bounds::TiffCodec::none;
    uint16_t compression = COMPRESSION_NONE;
    bool jpeg_to_rgb = false;
    // Strips read a row at a time: libtiff 4.5's PixarLog decoder starts each row of a strip read whole
    // from the last value of the row before, and decodes it right only row by row.
    bool by_rows = false;  // YCbCr in JPEG, turned to RGB by libjpeg at each handle's asking

    uint16_t bits() const { return form.bits; }
    bool indexed() const
    {
        return (model == Model::palette || model == Model::grey) && bits() <= MAX_INDEXED_BITS && !alpha &&
               form.kind == SampleKind::unsigned_int;
    }
    uint16_t level_bits() const { return tiff::level_bits(form); }
    uint32_t max() const { return level_max(level_bits()); }
    // Blocks across and down the picture, and in all (every plane's at one place counted once).
    uint32_t across() const { return (width + block_width - 1) / block_width; }
    uint32_t down() const { return (height + block_height - 1) / block_height; }
    uint64_t blocks() const { return uint64_t{across()} * down(); }
};

// The bytes of one row of a block in one plane: every sample, or one sample a pixel when in planes.
inline size_t block_row_bytes(const Shape& shape)
{
    const uint64_t per_pixel = shape.separate ? 1 : shape.samples;
    return size_t((uint64_t(shape.block_width) * per_pixel * shape.bits() + 7) / 8);
}

}  // namespace host::tiff

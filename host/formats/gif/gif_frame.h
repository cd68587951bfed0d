// What GIF's files share: the first frame as the pre-scan finds it in the file (gif_frame.cpp), which
// the decoder on giflib (gif.cpp) then follows image by image, and the LZW decoder (gif_lzw.cpp) that
// gives each image's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace host::gif {

// One image of the first frame as the file lays it out, found before anything is decoded.
struct FrameImage {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t code_size = 0;
    size_t data_at = 0;                  // where its LZW sub-blocks start in the file
    uint64_t data_bytes = 0;             // its LZW data, without the sub-blocks' length bytes
    std::optional<uint8_t> transparent;  // from the graphic control extension before it
    bool delayed = false;                // that extension asks for a delay after it: the frame ends here
};

struct Frame {
    std::vector<FrameImage> images;
    bool cut = false;  // the file ends inside one of its blocks
};

// Walks the blocks of the first frame as giflib will, taking each image's place and size and the control
// block that goes with it.
Frame read_frame(std::span<const uint8_t> file);

// The checks on the frame before the screen is allocated (too_large past the bounds, corrupt or
// unsupported code sizes, corrupt when no image is whole). A refusal is corrupt instead where an image
// before it, or the refused image itself past its code size, has LZW codes that name no string.
Error check_frame(std::span<const uint8_t> file, const Frame& frame, uint32_t width, uint32_t height);

// Whether decode_lzw reads codes of this minimum size (2 to 8; giflib decodes the sizes outside the format).
bool lzw_decodes(uint8_t code_size);

// Decodes an image's LZW data, the sub-blocks from `at`, into `out`, one index a pixel in the file's row
// order: corrupt when a code names no string, or the data ends, before the last pixel. What follows
// the last pixel is not read.
Error decode_lzw(std::span<const uint8_t> file, size_t at, uint8_t code_size, std::span<uint8_t> out);

// Whether every code of the LZW data from `at` up to the one that gives the image's last pixel names a
// string, counting the pixels without writing them: the check that precedes the frame's other refusals.
bool lzw_codes_defined(std::span<const uint8_t> file, size_t at, uint8_t code_size, uint64_t pixels);

}  // namespace host::gif

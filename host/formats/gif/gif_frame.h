// What GIF's two files share: the first frame as the pre-scan finds it in the file (gif_frame.cpp), which
// the decoder on giflib (gif.cpp) then follows image by image.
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
    uint64_t data_bytes = 0;             // its LZW data, without the sub-blocks' length bytes
    bool codes_defined = true;           // every LZW code before its last pixel names a string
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
// unsupported codes, corrupt when no image is whole).
Error check_frame(const Frame& frame, uint32_t width, uint32_t height);

}  // namespace host::gif

// JPEG XL files that cjxl 0.7 cannot write: a lossless picture whose colours are premultiplied by their
// alpha, made with libjxl's encoder (cjxl's --premultiply leaves the flag clear); a container whose boxes
// after the signature and ftyp give their sizes in the 64-bit field, rewritten from one cjxl wrote.
#pragma once

#include <cstdint>
#include <vector>

namespace support {

// A lossless file of `width` × `height` 8-bit RGBA pixels, flagged as premultiplied: `rgba` must hold colours
// already multiplied by their alpha.
std::vector<uint8_t> jxl_premultiplied(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// `container` (a file that cjxl wrote with --container=1) with each box after "JXL " and ftyp sized in 64 bits:
// a 32-bit size of 1, the type, then the size.
std::vector<uint8_t> jxl_with_large_box_sizes(const std::vector<uint8_t>& container);

}  // namespace support

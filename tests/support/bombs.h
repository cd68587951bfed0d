// Tiny files that claim enormous pictures: what a decompression bomb looks like to each reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

// A PNG whose header claims width × height RGBA pixels, followed by a short valid zlib stream of zeros.
std::vector<uint8_t> png_bomb(uint32_t width, uint32_t height);
// An ILBM whose BMHD claims width × height pixels in 8 planes, ByteRun1, with a BODY of a few runs.
std::vector<uint8_t> ilbm_bomb(uint16_t width, uint16_t height);
// An RGFX of RGB24 whose header claims width × height pixels, deflated, with a stream of a megabyte of zeros
// that claims their size.
std::vector<uint8_t> rgfx_bomb(uint32_t width, uint32_t height);
// A CD-i IMAG of RL7 whose header claims width × height pixels, with a few hundred runs that each fill a row.
std::vector<uint8_t> cdi_imag_bomb(uint16_t width, uint16_t height);
// A Netpbm file ("P6", "P2"...) whose header claims width × height pixels, followed by a few samples.
std::vector<uint8_t> pnm_bomb(const std::string& magic, uint32_t width, uint32_t height);

// A BMP whose info header claims width × height pixels of 8 bits in RLE8, with a stream that ends at once.
std::vector<uint8_t> bmp_rle8_bomb(int32_t width, int32_t height);
// A BMP whose info header claims width × height uncompressed pixels of 1 bit, with a few rows of them.
std::vector<uint8_t> bmp_rows_bomb(int32_t width, int32_t height);

// One image of a GIF made by gif_bomb: its place and size on the screen, all of one colour, coded as
// tightly as LZW allows, each code standing for one pixel more than the one before. `coded_pixels` codes
// fewer pixels than the image holds, for data that ends early. `delayed` puts a graphic control block
// before it that asks for a delay after it, which ends the first frame.
struct GifImage {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    std::optional<uint64_t> coded_pixels = std::nullopt;
    bool delayed = false;
};
// A GIF89a whose logical screen is width x height, with a table of two colours, these images and a trailer.
std::vector<uint8_t> gif_bomb(uint16_t width, uint16_t height, const std::vector<GifImage>& images);

// A JPEG of a few hundred bytes, written by libjpeg for a 16 x 16 picture of one grey (greyscale, or
// colour with chroma sampled at half both ways), whose frame header then claims width x height.
enum class JpegCoding : uint8_t { baseline, progressive, arithmetic };
std::vector<uint8_t> jpeg_bomb(uint16_t width, uint16_t height, bool grey, JpegCoding coding = JpegCoding::baseline);

// A lossy WebP whose key frame claims width × height (each at most 16383), with a few bytes of partition.
std::vector<uint8_t> webp_bomb(uint16_t width, uint16_t height);
// An animated WebP of a width × height canvas (each at most 16384) whose one frame covers it in a single
// opaque colour, coded lossless in a few bytes: the canvas is all that costs memory.
std::vector<uint8_t> webp_animation_bomb(uint32_t width, uint32_t height);
// A little-endian TIFF whose directory claims width × height 8-bit pixels in one strip of a few bytes (LZW's
// clear and end codes), by default LZW and RGB.
std::vector<uint8_t> tiff_bomb(uint32_t width, uint32_t height, uint16_t compression = 5, uint16_t photometric = 2);
// An AVIF container whose image spatial extents claim width × height, with nothing behind them.
std::vector<uint8_t> avif_bomb(uint32_t width, uint32_t height);
// A bare JPEG XL codestream whose size header claims width × height, then default image metadata.
std::vector<uint8_t> jxl_bomb(uint32_t width, uint32_t height);

}  // namespace support

// Independent decodings of a picture file, by netpbm and other converters, to hold our readers against.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace support {

// Each gives the file's RGBA as the named converters see it, or nullopt when they cannot decode it.
// Alpha is 255 wherever the converter reports none.
std::optional<Image> reference_ilbm(const std::filesystem::path& file);  // ilbmtoppm -maskfile, pamstack
std::optional<Image> reference_pnm(const std::filesystem::path& file);   // the pnm tools
std::optional<Image> reference_png(const std::filesystem::path& file);   // pngtopam -alphapam, or ffmpeg
// The PNG at `png` that `converter` (a command line naming it) writes, read by reference_png.
std::optional<Image> reference_png_by(const std::vector<std::string>& converter, const std::filesystem::path& png);
std::optional<Image> reference_gif(const std::filesystem::path& file);   // giftopnm -alphaout
std::optional<Image> reference_jpeg(const std::filesystem::path& file);  // djpeg
std::optional<Image> reference_bmp(const std::filesystem::path& file);   // bmptopnm, or ImageMagick
std::optional<Image> reference_maya(const std::filesystem::path& file);  // oiiotool --unpremult
// FORM RGBN and RGB8 by ilbmtoppm, its 4-bit channels scaled by pamdepth and its mask of genlock
// pixels as the alpha.
std::optional<Image> reference_rgbn(const std::filesystem::path& file);
// Any file by ffmpeg's first frame, as 8-bit RGBA (DEEP, ANIM, RGB8).
std::optional<Image> reference_ffmpeg(const std::filesystem::path& file, uint32_t width, uint32_t height);

}  // namespace support

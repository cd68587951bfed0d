// TIFF files against netpbm's tifftopnm and ImageMagick, and the converters that make TIFF fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace support {

// netpbm's reading of a TIFF: tifftopnm's picture, row by row (its other way premultiplies alpha and cuts
// 16 bits to 8), and its alpha when the file has one, each taken to maxval 255 by pamdepth, which rounds as
// the reader does. tifftopnm writes an alpha of zeros for a file without.
std::optional<Image> by_tifftopnm(const std::filesystem::path& file, bool with_alpha = false);

// libtiff's own reading through its RGBA interface, by tiff2rgba, without alpha; then tifftopnm.
std::optional<Image> by_tiff2rgba(const std::filesystem::path& file);

// ImageMagick's reading, for what tifftopnm reads another way (associated alpha, CMYK), at 16 bits a
// sample and rounded here as the reader rounds.
std::optional<Image> by_imagemagick(const std::filesystem::path& file);

Decoded expect_tiff(const std::filesystem::path& file);
void expect_matches(const Image& got, const std::optional<Image>& expected);
// The largest difference of any sample, alpha included; INT_MAX when the sizes differ.
int largest_difference(const Image& got, const Image& expected);

std::filesystem::path tiffcp(const TempDir& dir, const std::filesystem::path& source,
                             const std::vector<std::string>& options);
std::filesystem::path convert(const TempDir& dir, const std::filesystem::path& source,
                              const std::vector<std::string>& options, const std::string& name = "made.tif");

}  // namespace support

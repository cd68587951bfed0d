#include "support/reference.h"

#include <sstream>

namespace support {

namespace {

std::optional<Image> imagemagick_rgba(const std::filesystem::path& file, uint32_t width, uint32_t height)
{
    const CommandResult rgba = run({"/usr/bin/convert", file.string(), "-depth", "8", "rgba:-"});
    if (rgba.status != 0 || rgba.out.size() != size_t{width} * height * 4)
        return std::nullopt;
    return Image{width, height, rgba.out};
}

// Bits per pixel from the file's own header (OS/2 core headers keep it elsewhere).
uint32_t bits_per_pixel(const std::filesystem::path& file)
{
    const auto bytes = read_bytes(file);
    if (bytes.size() < 30)
        return 0;
    const size_t at = bytes[14] == 12 ? 24 : 28;
    return bytes[at] | uint32_t{bytes[at + 1]} << 8;
}

}  // namespace

// bmptopnm, except where it falls short and ImageMagick (its own /usr/bin/convert, as raw RGBA at 8
// bits) is taken instead: files with an alpha channel, which bmptopnm drops; 16-bit files, whose
// 5- and 6-bit fields bmptopnm truncates instead of widening to the full 0..255; and files bmptopnm
// refuses, such as ImageMagick's own RLE8 whose runs cover each row's padding too.
std::optional<Image> reference_bmp(const std::filesystem::path& file)
{
    const CommandResult info = run({"/usr/bin/convert", file.string(), "-format", "%w %h %A", "info:"});
    std::istringstream words(info.text());
    uint32_t width = 0, height = 0;
    std::string alpha;
    const bool known = info.status == 0 && words >> width >> height >> alpha;
    if (known && ((alpha != "False" && alpha != "Undefined") || bits_per_pixel(file) == 16))
        return imagemagick_rgba(file, width, height);
    const CommandResult result = run({"bmptopnm", file.string()});
    if (result.status == 0)
        return parse_netpbm(result.out);
    if (known)
        return imagemagick_rgba(file, width, height);
    return std::nullopt;
}

}  // namespace support

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/reference.h"

namespace support {

// oiiotool reads a Maya picture with its colours premultiplied, as the file holds them; its --unpremult
// divides the alpha out, and its PNG of the file's own depth (8 or 16 bits) keeps those straight samples,
// which ImageMagick gives back as they are. 16-bit samples are rounded to 8 bits here as kalvory rounds
// them.
std::optional<Image> reference_maya(const std::filesystem::path& file)
{
    if (!have_program("oiiotool") || !have_program("convert"))
        return std::nullopt;
    const CommandResult info = run({"oiiotool", "--info", "-v", file.string()});
    if (info.status != 0)
        return std::nullopt;
    const std::string text = info.text();
    const bool sixteen = text.find("uint16") != std::string::npos;
    Image image;
    std::istringstream header(text.substr(text.find(':') + 1));
    char by = 0;
    header >> image.width >> by >> image.height;
    if (by != 'x' || image.width == 0 || image.height == 0)
        return std::nullopt;
    const TempDir temp;
    const auto png = temp / "straight.png";
    if (run({"oiiotool", file.string(), "--unpremult", "-o", png.string()}).status != 0)
        return std::nullopt;
    const CommandResult raw =
        run({"/usr/bin/convert", png.string(), "-depth", sixteen ? "16" : "8", "-endian", "MSB", "rgba:-"});
    const size_t samples = size_t{image.width} * image.height * 4;
    if (raw.status != 0 || raw.out.size() != samples * (sixteen ? 2 : 1))
        return std::nullopt;
    image.rgba.resize(samples);
    for (size_t i = 0; i < samples; i++) {
        const uint32_t value = sixteen ? uint32_t{raw.out[2 * i]} << 8 | raw.out[2 * i + 1] : raw.out[i];
        image.rgba[i] = static_cast<uint8_t>(sixteen ? (value * 255 + 32767) / 65535 : value);
    }
    return image;
}

}  // namespace support

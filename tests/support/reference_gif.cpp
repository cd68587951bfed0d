// GIF files as netpbm decodes them: the first image at its own size, with its transparency as alpha.
#include "support/reference.h"

namespace support {

std::optional<Image> reference_gif(const std::filesystem::path& file)
{
    TempDir temp;
    const std::filesystem::path alpha_file = temp / "alpha.pbm";
    const CommandResult colour = run({"giftopnm", "-alphaout=" + alpha_file.string(), file.string()});
    if (colour.status != 0)
        return std::nullopt;
    auto image = parse_netpbm(colour.out);
    const auto alpha = parse_netpbm(read_bytes(alpha_file));
    if (!image || !alpha || alpha->width != image->width || alpha->height != image->height)
        return std::nullopt;
    // The alpha map is grey (or black and white): its value is the alpha.
    for (size_t i = 3; i < image->rgba.size(); i += 4)
        image->rgba[i] = alpha->rgba[i - 3];
    return image;
}

}  // namespace support

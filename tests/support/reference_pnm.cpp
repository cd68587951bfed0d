#include "support/reference.h"

namespace support {

// pamfunc reads the first image only and rejects samples above maxval; pamdepth then scales every
// sample to 8 bits (and bilevel to grey), leaving a P5, P6 or P7 at maxval 255 that parse_netpbm reads.
std::optional<Image> reference_pnm(const std::filesystem::path& file)
{
    if (!have_program("pamfunc") || !have_program("pamdepth"))
        return std::nullopt;
    const TempDir dir;
    const CommandResult first = run({"pamfunc", "-multiplier=1", file.string()});
    if (first.status != 0)
        return std::nullopt;
    const auto first_image = dir / "first.pam";
    write_bytes(first_image, first.out);
    const CommandResult scaled = run({"pamdepth", "-quiet", "255", first_image.string()});
    if (scaled.status != 0)
        return std::nullopt;
    return parse_netpbm(scaled.out);
}

}  // namespace support

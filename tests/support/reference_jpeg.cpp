#include "support/reference.h"

namespace support {

// djpeg with its default settings (islow DCT, fancy upsampling), which the reader uses too; grey
// files come out as P5, colour and CMYK as P6.
std::optional<Image> reference_jpeg(const std::filesystem::path& file)
{
    const CommandResult result = run({"djpeg", "-pnm", file.string()});
    if (result.status != 0)
        return std::nullopt;
    return parse_netpbm(result.out);
}

}  // namespace support

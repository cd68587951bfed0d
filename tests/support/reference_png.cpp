// PNG files as netpbm decodes them, or ffmpeg where netpbm drops a true-colour file's transparent colour.
#include <cstring>

#include "support/reference.h"

namespace support {

namespace {

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t colour_type = 0;
    bool has_trns = false;
};

uint32_t big_endian(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// IHDR's numbers, and whether a tRNS chunk comes before the image data.
std::optional<Header> read_header(std::span<const uint8_t> file)
{
    if (file.size() < 33 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    Header header;
    header.width = big_endian(file, 16);
    header.height = big_endian(file, 20);
    header.bit_depth = file[24];
    header.colour_type = file[25];
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = big_endian(file, at);
        if (std::memcmp(file.data() + at + 4, "tRNS", 4) == 0)
            header.has_trns = true;
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
            break;
        at += size_t{length} + 12;
    }
    return header;
}

// 16-bit files are taken at 16 bits a sample and rounded here to 8 as pamdepth does, so that ffmpeg's
// own 16-to-8 step plays no part; 8-bit files are taken as they are, as its scaler's way up to 16 bits and
// back is not exact.
std::optional<Image> by_ffmpeg(const std::filesystem::path& file, const Header& header)
{
    const bool wide = header.bit_depth == 16;
    const CommandResult result = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "rawvideo",
                                      "-pix_fmt", wide ? "rgba64le" : "rgba", "-"});
    const size_t samples = size_t{header.width} * header.height * 4;
    if (result.status != 0 || result.out.size() != samples * (wide ? 2 : 1))
        return std::nullopt;
    Image image{header.width, header.height, std::vector<uint8_t>(samples)};
    for (size_t i = 0; i < samples; i++) {
        if (!wide) {
            image.rgba[i] = result.out[i];
            continue;
        }
        const uint32_t value = result.out[2 * i] | uint32_t{result.out[2 * i + 1]} << 8;
        image.rgba[i] = static_cast<uint8_t>((value * 255 + 32767) / 65535);
    }
    return image;
}

std::optional<Image> by_netpbm(const std::filesystem::path& file)
{
    const CommandResult pam = run({"pngtopam", "-alphapam", file.string()});
    if (pam.status != 0)
        return std::nullopt;
    TempDir temp;
    write_bytes(temp / "full.pam", pam.out);
    const CommandResult eight = run({"pamdepth", "255", (temp / "full.pam").string()});
    if (eight.status != 0)
        return std::nullopt;
    return parse_netpbm(eight.out);
}

}  // namespace

std::optional<Image> reference_png(const std::filesystem::path& file)
{
    const auto header = read_header(read_bytes(file));
    if (!header)
        return std::nullopt;
    const bool true_colour = header->colour_type == 2 || header->colour_type == 6;
    if (true_colour && header->has_trns)
        return by_ffmpeg(file, *header);
    return by_netpbm(file);
}

std::optional<Image> reference_png_by(const std::vector<std::string>& converter, const std::filesystem::path& png)
{
    if (run(converter).status != 0)
        return std::nullopt;
    return reference_png(png);
}

}  // namespace support

#include "support/reference_tiff.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "support/sources.h"

namespace support {

namespace fs = std::filesystem;

std::optional<Image> by_tifftopnm(const fs::path& file, bool with_alpha)
{
    TempDir temp;
    const fs::path alpha = temp / "alpha.pgm";
    const auto picture = run({"tifftopnm", "-quiet", "-byrow", "-alphaout=" + alpha.string(), file.string()});
    if (picture.status != 0)
        return std::nullopt;
    auto eight = [&temp](const std::vector<uint8_t>& pnm) -> std::optional<Image> {
        if (pnm.size() > 2 && pnm[1] == '4')
            return parse_netpbm(pnm);
        write_bytes(temp / "full.pnm", pnm);
        return parse_netpbm(run({"pamdepth", "255", (temp / "full.pnm").string()}).out);
    };
    auto image = eight(picture.out);
    if (!image || !with_alpha)
        return image;
    const auto mask = eight(read_bytes(alpha));
    if (!mask || mask->width != image->width || mask->height != image->height)
        return std::nullopt;
    for (size_t i = 0; i < image->rgba.size(); i += 4)
        image->rgba[i + 3] = mask->rgba[i];
    return image;
}

std::optional<Image> by_imagemagick(const fs::path& file)
{
    const auto result = run({"/usr/bin/convert", file.string() + "[0]", "-depth", "16", "-endian", "MSB", "rgba:-"});
    const auto size = run({"/usr/bin/identify", "-format", "%w %h", file.string() + "[0]"});
    if (result.status != 0 || size.status != 0)
        return std::nullopt;
    Image image;
    if (std::sscanf(size.text().c_str(), "%u %u", &image.width, &image.height) != 2 ||
        result.out.size() != size_t{image.width} * image.height * 8)
        return std::nullopt;
    image.rgba.resize(result.out.size() / 2);
    for (size_t i = 0; i < image.rgba.size(); i++) {
        const uint32_t value = uint32_t{result.out[2 * i]} << 8 | result.out[2 * i + 1];
        image.rgba[i] = static_cast<uint8_t>((value * 255 + 32767) / 65535);
    }
    return image;
}

Decoded expect_tiff(const fs::path& file)
{
    auto decoded = decode_file(file);
    EXPECT_EQ(decoded.error, host::Error::none);
    EXPECT_STREQ(decoded.format, "TIFF");
    return decoded;
}

void expect_matches(const Image& got, const std::optional<Image>& expected)
{
    ASSERT_TRUE(expected) << "the reference cannot read it";
    EXPECT_TRUE(got == *expected) << first_difference(got, *expected);
}

fs::path tiffcp(const TempDir& dir, const fs::path& source, const std::vector<std::string>& options)
{
    const fs::path out = dir / "copy.tif";
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {source.string(), out.string()});
    make_with(argv);
    return out;
}

fs::path convert(const TempDir& dir, const fs::path& source, const std::vector<std::string>& options,
                 const std::string& name)
{
    const fs::path out = dir / name;
    std::vector<std::string> argv = {"/usr/bin/convert", source.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out.string());
    make_with(argv);
    return out;
}

std::optional<Image> by_tiff2rgba(const fs::path& file)
{
    TempDir temp;
    const fs::path rgb = temp / "rgb.tif";
    if (run({"tiff2rgba", "-n", file.string(), rgb.string()}).status != 0)
        return std::nullopt;
    return by_tifftopnm(rgb);
}

int largest_difference(const Image& got, const Image& expected)
{
    if (got.width != expected.width || got.height != expected.height || got.rgba.size() != expected.rgba.size())
        return INT_MAX;
    int worst = 0;
    for (size_t i = 0; i < got.rgba.size(); i++)
        worst = std::max(worst, std::abs(int{got.rgba[i]} - int{expected.rgba[i]}));
    return worst;
}

}  // namespace support

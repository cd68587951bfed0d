// The WebP reader against dwebp: lossy, lossless and alpha; an animation's first frame on its canvas; the
// bound on lossy pictures, the limits, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/modules/webp_lossless.h"
#include "support/sources.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;
using support::SourceAlpha;
using support::SourceShape;

// A simple-format lossy file: "RIFF", size, "WEBP", "VP8 ", size, then the key frame's three-byte tag, its
// start code and its 14-bit width and height.
constexpr size_t VP8_WIDTH_AT = 26;
constexpr size_t VP8_HEIGHT_AT = 28;

std::optional<support::Image> by_dwebp(const fs::path& file)
{
    const auto result = support::run({"dwebp", "-quiet", "-pam", file.string(), "-o", "-"});
    if (result.status != 0)
        return std::nullopt;
    return support::parse_netpbm(result.out);
}

fs::path cwebp(const support::TempDir& dir, const fs::path& source, const std::vector<std::string>& options,
               const std::string& name)
{
    const fs::path out = dir / (name + ".webp");
    std::vector<std::string> argv = {"cwebp", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {source.string(), "-o", out.string()});
    support::make_with(argv);
    return out;
}

TEST(WebpReaderEncoded, EveryCwebpVariantMatchesDwebp)
{
    support::TempDir dir;
    const fs::path opaque = support::write_source_pam(dir, "opaque", {});
    const fs::path graded = support::write_source_pam(dir, "graded", {.alpha = SourceAlpha::gradient});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"lossy", opaque, {"-q", "75"}, false},
        {"lossy, low quality, no filter", opaque, {"-q", "5", "-f", "0"}, false},
        {"lossy, sharp YUV, several segments and partitions",
         opaque,
         {"-sharp_yuv", "-segments", "4", "-partition_limit", "50"},
         false},
        {"lossy with lossless alpha", graded, {"-q", "60"}, true},
        {"lossy with quantised, filtered alpha", graded, {"-alpha_q", "40", "-alpha_filter", "best"}, true},
        {"lossless", opaque, {"-lossless"}, false},
        {"lossless with alpha", graded, {"-lossless", "-exact"}, true},
        {"near-lossless", graded, {"-near_lossless", "40"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = cwebp(dir, c.source, c.options, "out");
        const auto expected = by_dwebp(file);
        ASSERT_TRUE(expected) << "dwebp cannot read it";
        const auto decoded = support::decode_file(file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, "WEBP");
        EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
        EXPECT_EQ(decoded.picture.alpha, c.alpha);
        EXPECT_EQ(decoded.picture.depth, c.alpha ? 32 : 24);
    }
}

// Frame 1 smaller than the canvas and away from its corner: the rest of the canvas is transparent
// black, and frame 2, which covers it all, plays no part.
TEST(WebpReaderAnimation, FirstFrameSitsOnATransparentCanvas)
{
    support::TempDir dir;
    const fs::path first =
        cwebp(dir, support::write_source_pam(dir, "first", {.width = 10, .height = 6}), {"-lossless"}, "first");
    const fs::path second =
        cwebp(dir, support::write_source_pam(dir, "second", {.width = 20, .height = 12}), {"-q", "50"}, "second");
    const auto frame = by_dwebp(first);
    ASSERT_TRUE(frame);
    for (const char* blend : {"+b", "-b"}) {
        SCOPED_TRACE(blend);
        const fs::path animation = dir / "animation.webp";
        support::make_with({"webpmux", "-frame", first.string(), std::string("+100+4+2+1") + blend, "-frame",
                            second.string(), "+100+0+0+0+b", "-loop", "0", "-o", animation.string()});
        const auto decoded = support::decode_file(animation);
        ASSERT_EQ(decoded.error, Error::none);
        ASSERT_EQ(decoded.image.width, 20u);
        ASSERT_EQ(decoded.image.height, 12u);
        EXPECT_TRUE(decoded.picture.alpha);
        support::Image expected{20, 12, std::vector<uint8_t>(20 * 12 * 4, 0)};
        for (uint32_t y = 0; y < 6; y++)
            std::copy_n(&frame->rgba[y * 10 * 4], 10 * 4, &expected.rgba[((y + 2) * 20 + 4) * 4]);
        EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
    }
}

TEST(WebpReaderAnimation, FullCanvasFirstFrameIsThatFrame)
{
    support::TempDir dir;
    const fs::path first = support::write_source_png(dir, "first", {.width = 16, .height = 9});
    const fs::path second = support::write_source_png(dir, "second", {.width = 16, .height = 9, .grey = true});
    const fs::path animation = dir / "animation.webp";
    support::make_with({"img2webp", "-lossless", first.string(), "-lossy", second.string(), "-o", animation.string()});
    const auto decoded = support::decode_file(animation);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_FALSE(decoded.picture.alpha);
    const auto expected = by_dwebp(cwebp(dir, first, {"-lossless"}, "still"));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
}

TEST(WebpReaderLimits, LossyBoundAndPixelLimit)
{
    support::TempDir dir;
    const fs::path file = cwebp(dir, support::write_source_pam(dir, "source", {}), {"-q", "50"}, "lossy");
    const auto original = support::read_bytes(file);
    ASSERT_EQ(std::string(original.begin() + 12, original.begin() + 16), "VP8 ");

    // 16383 x 16383 is a million macroblocks: far more than a file of a few hundred bytes can code.
    auto claimed = original;
    for (size_t at : {VP8_WIDTH_AT, VP8_HEIGHT_AT}) {
        claimed[at] = 0xFF;
        claimed[at + 1] = 0x3F;
    }
    EXPECT_EQ(support::decode_bytes(claimed).error, Error::too_large);

    const uint64_t pixels = 45 * 27;
    EXPECT_EQ(support::decode_bytes(original, host::Limits{pixels - 1}).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(original, host::Limits{pixels}).error, Error::none);
}

TEST(WebpReaderDamage, TruncatedAndBrokenFilesAreCorrupt)
{
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {.alpha = SourceAlpha::binary});
    for (const auto& options : {std::vector<std::string>{"-q", "80"}, std::vector<std::string>{"-lossless"}}) {
        SCOPED_TRACE(options.front());
        const auto bytes = support::read_bytes(cwebp(dir, source, options, "file"));
        for (size_t keep : {size_t{20}, size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt) << "kept " << keep << " bytes";
        }
        // A RIFF size past the end of the file.
        auto riff = bytes;
        host::endian::store_be32(riff.data() + 4, 0xFFFFFF7F);
        EXPECT_EQ(support::decode_bytes(riff).error, Error::corrupt);
    }
}

// Metadata the picture does not use is never read: broken EXIF, XMP and ICC chunks leave the load alone.
TEST(WebpReaderDamage, BrokenMetadataIsNeverRead)
{
    support::TempDir dir;
    const fs::path plain = cwebp(dir, support::write_source_pam(dir, "source", {}), {"-q", "60"}, "plain");
    const fs::path junk = dir / "junk.bin";
    support::write_bytes(junk, std::vector<uint8_t>(37, 0xA5));
    fs::path file = plain;
    for (const char* kind : {"exif", "xmp", "icc"}) {
        const fs::path next = dir / (std::string(kind) + ".webp");
        support::make_with({"webpmux", "-set", kind, junk.string(), file.string(), "-o", next.string()});
        file = next;
    }
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.image == support::decode_file(plain).image);
}

TEST(WebpReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path small = support::write_source_pam(dir, "small", {.width = 7, .height = 5});
    const fs::path masked =
        support::write_source_pam(dir, "masked", {.width = 6, .height = 4, .alpha = SourceAlpha::binary});
    const fs::path lossy = cwebp(dir, small, {"-q", "30"}, "lossy");
    const fs::path lossless = cwebp(dir, masked, {"-lossless"}, "lossless");
    const fs::path alpha = cwebp(dir, masked, {"-q", "30"}, "alpha");
    const fs::path animation = dir / "animation.webp";
    support::make_with({"webpmux", "-frame", lossless.string(), "+100+2+2", "-frame", lossy.string(), "+100", "-o",
                        animation.string()});
    for (const auto& file : {lossy, lossless, alpha, animation}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(file)), "");
    }
}

// A PPM of `width` x `height` in `colours` colours, each pixel's colour from its place.
fs::path few_colours(const support::TempDir& dir, uint32_t width, uint32_t height, uint32_t colours)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t colour = (x * 3 + y * 7) % colours;
            bytes.insert(bytes.end(), {uint8_t(colour * 37), uint8_t(colour * 11), uint8_t(255 - colour)});
        }
    const fs::path path = dir / ("colours" + std::to_string(colours) + ".ppm");
    support::write_bytes(path, bytes);
    return path;
}

// libwebp's one big block for a lossless picture, from its bitstream's start: the pixels packed 8, 4 or 2 to a
// word for up to 2, 4 or 16 colours, one a word past that, and 17 rows of the full width; found in the simple
// and the extended format; nothing for a lossy picture or a bitstream cut short.
TEST(WebpLosslessStart, TheDecodersBlockFromTheColourIndexing)
{
    support::TempDir dir;
    const uint32_t width = 45, height = 27;
    const auto expected = [&](uint32_t per_word) {
        return size_t((width + per_word - 1) / per_word * height + width * 17) * 4;
    };
    struct Case {
        uint32_t colours;
        uint32_t per_word;
    };
    for (const Case c : {Case{2, 8}, Case{4, 4}, Case{5, 2}, Case{16, 2}, Case{200, 1}}) {
        SCOPED_TRACE(c.colours);
        const auto file = support::read_bytes(cwebp(dir, few_colours(dir, width, height, c.colours), {"-lossless"}, "out"));
        EXPECT_EQ(host::webp_lossless::block_bytes(file, width, height), expected(c.per_word));
        if (c.colours == 200) {
            // The same chunk behind a VP8X header.
            std::vector<uint8_t> extended = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X',
                                             10,  0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   0,   0};
            extended.insert(extended.end(), file.begin() + 12, file.end());
            EXPECT_EQ(host::webp_lossless::block_bytes(extended, width, height), expected(1));
            EXPECT_EQ(host::webp_lossless::block_bytes(std::span(file).first(21), width, height), 0u);
            // A last chunk of odd size whose padding byte the file lacks ends the walk.
            const std::vector<uint8_t> odd = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'E', 'X', 'I', 'F',
                                              1,   0,   0,   0,   7};
            EXPECT_EQ(host::webp_lossless::block_bytes(odd, width, height), 0u);
        }
    }
    const fs::path photo = support::write_source_pam(dir, "opaque", {});
    EXPECT_EQ(host::webp_lossless::block_bytes(support::read_bytes(cwebp(dir, photo, {"-lossless"}, "photo")), width,
                                               height),
              expected(1));
    EXPECT_EQ(host::webp_lossless::block_bytes(support::read_bytes(cwebp(dir, photo, {"-q", "75"}, "lossy")), width,
                                               height),
              0u);
}

}  // namespace

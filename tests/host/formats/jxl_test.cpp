// The JPEG XL reader against djxl: lossy and lossless, grey, alpha, 16-bit, the container and animation; the limits,
// allocation failures inside libjxl, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/memory.h"
#include "formats/formats.h"
#include "support/jxl_writer.h"
#include "support/reference.h"
#include "support/sources.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;
using support::SourceAlpha;
using support::SourceShape;

// djxl's reading at the picture's own depth; 16-bit samples are rounded to 8 by the PNG reference.
// (djxl 0.7 asked for 8 bits writes a 16-bit PNG of other values.)
std::optional<support::Image> by_djxl(const support::TempDir& dir, const fs::path& file)
{
    const fs::path png = dir / "djxl.png";
    return support::reference_png_by({"djxl", file.string(), png.string(), "--quiet"}, png);
}

fs::path cjxl(const support::TempDir& dir, const fs::path& source, const std::vector<std::string>& options,
              const std::string& name = "out.jxl")
{
    const fs::path out = dir / name;
    std::vector<std::string> argv = {"cjxl", source.string(), out.string(), "--quiet", "--num_threads=1"};
    argv.insert(argv.end(), options.begin(), options.end());
    support::make_with(argv);
    return out;
}

// `tolerance`: how far a sample may be from djxl's.
void expect_matches_djxl(const support::TempDir& dir, const fs::path& file, bool alpha, int tolerance = 0)
{
    const auto expected = by_djxl(dir, file);
    ASSERT_TRUE(expected) << "djxl cannot read it";
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "JXL");
    ASSERT_EQ(decoded.image.rgba.size(), expected->rgba.size());
    int worst = 0;
    for (size_t i = 0; i < expected->rgba.size(); i++)
        worst = std::max(worst, std::abs(int{decoded.image.rgba[i]} - int{expected->rgba[i]}));
    EXPECT_LE(worst, tolerance) << support::first_difference(decoded.image, *expected);
    EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
    EXPECT_EQ(decoded.picture.alpha, alpha);
}

TEST(JxlReaderEncoded, EveryCjxlVariantMatchesDjxl)
{
    support::TempDir dir;
    const fs::path opaque = support::write_source_png(dir, "opaque", {});
    const fs::path graded = support::write_source_png(dir, "graded", {.alpha = SourceAlpha::gradient});
    // djxl 0.7 writes no PNG for 16-bit colour whose alpha cjxl kept at fewer bits: 16-bit pictures are opaque.
    const fs::path wide = support::write_source_png(dir, "wide", {.wide = true});
    const fs::path grey = support::write_source_png(dir, "grey", {.grey = true});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        bool alpha;
        int tolerance = 0;
    };
    const std::vector<Case> cases = {
        {"lossy", opaque, {"-d", "1"}, false},
        {"lossy, low quality, fast", opaque, {"-d", "8", "-e", "1"}, false},
        {"lossy, progressive", opaque, {"-d", "2", "-p"}, false},
        {"lossless", opaque, {"-d", "0"}, false},
        {"lossless, modular effort 9", opaque, {"-d", "0", "-e", "9"}, false},
        {"lossy grey", grey, {"-d", "1"}, false},
        {"lossless grey", grey, {"-d", "0"}, false},
        {"lossy with alpha", graded, {"-d", "1"}, true},
        {"lossless with alpha", graded, {"-d", "0"}, true},
        {"16-bit lossless", wide, {"-d", "0"}, false},
        // libjxl's samples go to 16 bits and then to 8 for djxl, straight to 8 for the reader.
        {"16-bit lossy", wide, {"-d", "1"}, false, 1},
        {"in a container", opaque, {"-d", "1", "--container=1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_matches_djxl(dir, cjxl(dir, c.source, c.options), c.alpha, c.tolerance);
    }
}

TEST(JxlReaderEncoded, AnimationGivesItsFirstFrame)
{
    support::TempDir dir;
    const fs::path first = support::write_source_pam(dir, "first", {.width = 16, .height = 9});
    const fs::path second = support::write_source_pam(dir, "second", {.width = 16, .height = 9, .grey = true});
    const fs::path gif = dir / "animation.gif";
    support::make_with({"/usr/bin/convert", "-delay", "10", first.string(), second.string(), gif.string()});
    const fs::path animation = cjxl(dir, gif, {"-d", "0"});
    expect_matches_djxl(dir, animation, true);
    // The GIF's palette may change the colours; what matters is that the second frame plays no part.
    const auto decoded = support::decode_file(animation);
    EXPECT_FALSE(decoded.image == support::decode_file(cjxl(dir, second, {"-d", "0"}, "second.jxl")).image);
}

// ImageMagick writes its PNGs with gAMA 0.45455 and cHRM, which cjxl keeps as a gamma curve rather than
// sRGB's: the pixels come in that space, as djxl gives them, lossy (converted from XYB) and lossless.
TEST(JxlReaderEncoded, PictureOfAGammaCurveMatchesDjxlExactly)
{
    support::TempDir dir;
    const fs::path alpha = dir / "alpha.png";
    const fs::path opaque = dir / "opaque.png";
    support::make_with({"/usr/bin/convert", "-size", "53x29", "gradient:red-blue", "(", "-size", "29x53",
                        "gradient:white-black", "-rotate", "90", ")", "-alpha", "off", "-compose", "copy_opacity",
                        "-composite", "-depth", "8", alpha.string()});
    support::make_with({"/usr/bin/convert", "-size", "53x29", "gradient:red-blue", "-depth", "8", opaque.string()});
    for (const auto& [source, has_alpha] : {std::pair{alpha, true}, std::pair{opaque, false}})
        for (const char* distance : {"1", "0"}) {
            SCOPED_TRACE(source.filename().string() + " at distance " + distance);
            expect_matches_djxl(dir, cjxl(dir, source, {"-d", distance}), has_alpha);
        }
}

// A premultiplied picture's colours are divided by their alpha: a colour c at alpha a is stored as
// round(c × a / 255), and shown as round(stored × 255 / a), at most 255. djxl 0.7, vips 8.14 and ffmpeg 5.1
// on libjxl 0.7 all hand the stored colours on as they are, dark wherever the picture is partly
// transparent: the pixels are worked out here. Where alpha is 0, so is every stored colour, and it stays 0.
TEST(JxlReaderEncoded, PremultipliedColoursAreMadeStraight)
{
    support::TempDir dir;
    constexpr uint32_t width = 16, height = 8;
    std::vector<uint8_t> stored, shown;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Odd alphas: the division never falls half-way, where libjxl's float rounding may go either way.
            const uint32_t a = x == 0 ? 0 : x * 16 + 15, colour[3] = {200, 40 + y * 20, 255 - x * 8};
            for (uint32_t c : colour) {
                const uint32_t premultiplied = (c * a + 127) / 255;
                stored.push_back(static_cast<uint8_t>(premultiplied));
                shown.push_back(static_cast<uint8_t>(
                    a == 0 ? 0 : std::min<uint32_t>(255, (premultiplied * 255 * 2 + a) / (2 * a))));
            }
            stored.push_back(static_cast<uint8_t>(a));
            shown.push_back(static_cast<uint8_t>(a));
        }
    const auto decoded = support::decode_bytes(support::jxl_premultiplied(width, height, stored));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.picture.alpha);
    const support::Image expected{width, height, shown};
    EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
}

// Boxes sized in the 64-bit field, which libjxl 0.7 (and so djxl) loses its place at, give the same picture
// as the container that cjxl wrote, both with the codestream whole and in parts.
TEST(JxlReaderEncoded, ContainerOfLargeBoxSizesReadsAsItsOriginal)
{
    support::TempDir dir;
    const fs::path source = support::write_source_png(dir, "source", {.alpha = SourceAlpha::gradient});
    for (const auto& options :
         {std::vector<std::string>{"-d", "1", "--container=1"}, {"-d", "0", "--container=1", "-p"}}) {
        SCOPED_TRACE(options[1]);
        const fs::path original = cjxl(dir, source, options);
        const auto large = support::jxl_with_large_box_sizes(support::read_bytes(original));
        const auto decoded = support::decode_bytes(large);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.image == support::decode_file(original).image);
        expect_matches_djxl(dir, original, true);
    }
}

TEST(JxlReaderLimits, PixelLimit)
{
    support::TempDir dir;
    const auto bytes = support::read_bytes(cjxl(dir, support::write_source_png(dir, "source", {}), {"-d", "1"}));
    EXPECT_EQ(support::decode_bytes(bytes, host::Limits{45 * 27 - 1}).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(bytes, host::Limits{45 * 27}).error, Error::none);
}

// The decoding children of this process that have ended and wait to be reaped.
int unreaped_children()
{
    int zombies = 0;
    const std::string parent = " " + std::to_string(getpid()) + " ";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // After the command's closing parenthesis: the state, then the parent's process id.
        const std::string rest = line.substr(line.rfind(')') + 1);
        if (rest.rfind(" Z", 0) == 0 && rest.find(parent) == 2)
            zombies++;
    }
    return zombies;
}

// A load returns once the child has said it is done, without waiting for its exit: the next load reaps
// it, so that children never pile up however many pictures a process loads.
TEST(JxlReaderChild, EndedChildrenAreReapedByTheNextLoad)
{
    support::TempDir dir;
    const auto bytes = support::read_bytes(cjxl(dir, support::write_source_png(dir, "source", {}), {"-d", "1"}));
    const auto first = support::decode_bytes(bytes);
    ASSERT_EQ(first.error, Error::none);
    for (int i = 0; i < 8; i++) {
        const auto again = support::decode_bytes(bytes);
        ASSERT_EQ(again.error, Error::none);
        EXPECT_TRUE(again.image == first.image);
        EXPECT_LE(unreaped_children(), 1);
    }
}

// libjxl takes its memory from the counted allocator: failing each of its allocations in turn gives
// no_memory, never a crash or a picture, until the countdown passes them all.
TEST(JxlReaderMemory, EveryFailedAllocationIsNoMemory)
{
    support::TempDir dir;
    const auto bytes = support::read_bytes(
        cjxl(dir, support::write_source_png(dir, "source", {.width = 9, .height = 7, .alpha = SourceAlpha::binary}),
             {"-d", "0"}));
    const auto clean = support::decode_bytes(bytes);
    ASSERT_EQ(clean.error, Error::none);
    uint64_t n = 1;
    for (; n < 10000; n++) {
        std::vector<uint8_t> file = bytes;
        host::Picture picture;
        const host::Format* format = nullptr;
        host::allocation_fault::arm(n);
        const Error error = host::recognise_and_load(file, host::Limits{}, picture, format);
        const bool fired = host::allocation_fault::fired();
        host::allocation_fault::arm(0);
        if (!fired) {
            EXPECT_EQ(error, Error::none);
            EXPECT_EQ(picture.pixels.size(), clean.picture.pixels.size());
            break;
        }
        ASSERT_EQ(error, Error::no_memory) << "allocation " << n;
    }
    EXPECT_GT(n, 2u) << "libjxl's own allocations are counted";
}

TEST(JxlReaderDamage, TruncatedAndBrokenFilesAreCorrupt)
{
    support::TempDir dir;
    const fs::path source = support::write_source_png(dir, "source", {.alpha = SourceAlpha::binary});
    for (const auto& options : {std::vector<std::string>{"-d", "1"}, {"-d", "0"}, {"-d", "1", "--container=1"}}) {
        SCOPED_TRACE(options.back());
        const auto bytes = support::read_bytes(cjxl(dir, source, options));
        for (size_t keep : {size_t{13}, size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt) << "kept " << keep << " bytes";
        }
    }
}

// libjxl's own pictures that draw splines (its test data, installed by scripts/install-deps) load as djxl
// shows them. A file that libjxl refuses and whose first frame draws splines is 205: libjxl 0.7 refuses
// splines beyond limits of its own and says no more for them than for a broken file. Cut short, it is 204,
// and the same damage to a file without splines is 204.
TEST(JxlReaderSplines, LoadAndRefusedSplinesAreUnsupported)
{
    const fs::path testdata = "/usr/share/libjxl-testdata/jxl";
    if (!fs::exists(testdata / "splines.jxl"))
        GTEST_SKIP() << "libjxl's test data is not installed";
    support::TempDir dir;
    for (const char* name : {"splines.jxl", "spline_on_first_frame.jxl"}) {
        SCOPED_TRACE(name);
        expect_matches_djxl(dir, testdata / name, false);
    }
    constexpr size_t DAMAGED_BYTE = 24;  // inside the first frame's sections
    const auto splines = support::read_bytes(testdata / "splines.jxl");
    auto damaged = splines;
    damaged[DAMAGED_BYTE] ^= 0xFF;
    EXPECT_EQ(support::decode_bytes(damaged).error, Error::unsupported);
    EXPECT_EQ(support::decode_bytes(std::span(splines).first(splines.size() - 8)).error, Error::corrupt);
    auto plain = support::read_bytes(cjxl(dir, support::write_source_png(dir, "source", {}), {"-d", "0"}));
    plain[DAMAGED_BYTE] ^= 0xFF;
    EXPECT_EQ(support::decode_bytes(plain).error, Error::corrupt);
}

TEST(JxlReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path small = support::write_source_png(dir, "small", {.width = 7, .height = 5});
    const fs::path masked =
        support::write_source_png(dir, "masked", {.width = 6, .height = 4, .alpha = SourceAlpha::binary});
    for (const auto& file :
         {cjxl(dir, small, {"-d", "4"}, "lossy.jxl"), cjxl(dir, masked, {"-d", "0"}, "lossless.jxl")}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(file)), "");
    }
    // Boxes of 64-bit sizes, whose headers the reader rewrites before libjxl sees them.
    SCOPED_TRACE("64-bit box sizes");
    EXPECT_EQ(support::sweep_malformed(support::jxl_with_large_box_sizes(
                  support::read_bytes(cjxl(dir, small, {"-d", "4", "--container=1"}, "container.jxl")))),
              "");
}

}  // namespace

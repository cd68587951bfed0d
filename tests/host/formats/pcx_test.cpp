/*
 * Checks the PCX reader in two ways: against other programs' reading of files that ffmpeg, netpbm
 * and ImageMagick write, and against pictures worked out by hand from files built byte by byte.
 * The hand-made tests start from a PcxFile, turn it into bytes, sometimes patch those at fixed
 * offsets, and compare the decoded pixels or the error code. The small grey picture serves the
 * run, error and sweep tests, so a change to its window, line length or palette shifts the numbers
 * they rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/picture.h"
#include "support/converted.h"
#include "support/pcx_writer.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Masking;
using host::Picture;
using host::Rgb;
using support::PcxFile;

// pcxtoppm, but for ImageMagick's four-plane RGBA files, which only ImageMagick reads with their alpha.
std::optional<support::Image> reference_pcx(const fs::path& file, uint32_t width, uint32_t height)
{
    // Byte 65 of the header is the plane count. Nothing else is looked at, so a file of four
    // one-bit planes goes to ImageMagick as well.
    const auto bytes = support::read_bytes(file);
    if (bytes.size() > 65 && bytes[65] == 4) {
        const auto rgba = support::run({"/usr/bin/convert", file.string(), "-depth", "8", "rgba:-"});
        // Raw RGBA output carries no dimensions, so its length is the one sign that it has the
        // expected shape. The product is taken in size_t to keep it from wrapping at 32 bits.
        if (rgba.status != 0 || rgba.out.size() != size_t{width} * height * 4)
            return std::nullopt;
        return support::Image{width, height, rgba.out};
    }
    const auto ppm = support::run({"pcxtoppm", file.string()});
    return ppm.status == 0 ? support::parse_netpbm(ppm.out) : std::nullopt;
}

// The reference is read from the same converted file and not from the source picture, so colours
// that a writer changes do not count as a difference.
TEST(PcxReaderConverted, FfmpegNetpbmAndImageMagickFilesMatchTheirReference)
{
    support::TempDir dir;
    constexpr uint32_t width = 45, height = 27;  // odd, so that ImageMagick and netpbm write odd line lengths
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string convert = "/usr/bin/convert";
    const fs::path rgb = dir / "rgb.ppm", rgba = dir / "rgba.pam";
    support::run_writer({convert, "-size", size, "-seed", "9", "plasma:fractal", "-depth", "8", rgb.string()});
    // Every fourth column is fully transparent and the others grow more opaque to the right:
    // column 1 has alpha 1/45, about 6 of 255, and column 44 has 44/45.
    support::run_writer({convert, rgb.string(), "-alpha", "set", "-channel", "A", "-fx", "i%4==0 ? 0 : i/w", "+channel",
                         rgba.string()});
    std::vector<fs::path> colours;
    // The cases below pick these by position, 0 for 2 colours up to 4 for 200, so a new count
    // belongs at the end. The first four are powers of two that need 1, 2, 3 and 4 bits a pixel.
    for (const int count : {2, 4, 8, 16, 200}) {
        colours.push_back(dir / ("q" + std::to_string(count) + ".ppm"));
        support::run_writer({convert, rgb.string(), "-colors", std::to_string(count), colours.back().string()});
    }
    using L = Picture::Layout;
    constexpr Masking none = Masking::none;
    const auto ffmpeg = [](const fs::path& in, const char* format) {
        return std::vector<std::string>{"ffmpeg",    "-nostdin", "-v",   "error", "-y", "-i",
                                        in.string(), "-pix_fmt", format, "-c:v",  "pcx"};
    };
    // The expected depth follows how the file stores its pixels, not how many colours it has: the
    // 16-colour picture is 4 deep in planes or packed, 8 with -8bit and 24 with -24bit.
    const std::vector<support::ConvertedCase> cases = {
        {"ff-rgb24", ffmpeg(rgb, "rgb24"), L::argb, 24, none},
        {"ff-pal8", ffmpeg(colours[4], "pal8"), L::chunky, 8, none},
        {"ff-grey", ffmpeg(rgb, "gray"), L::chunky, 8, none},
        {"ff-mono", ffmpeg(colours[0], "monob"), L::chunky, 1, none},
        {"nb-rgb", {"ppmtopcx", rgb.string()}, L::argb, 24, none},
        {"nb-mono", {"ppmtopcx", colours[0].string()}, L::chunky, 1, none},
        {"nb-2-planes", {"ppmtopcx", colours[1].string()}, L::chunky, 2, none},
        {"nb-3-planes", {"ppmtopcx", colours[2].string()}, L::chunky, 3, none},
        {"nb-4-planes", {"ppmtopcx", colours[3].string()}, L::chunky, 4, none},
        {"nb-packed-2", {"ppmtopcx", "-packed", colours[1].string()}, L::chunky, 2, none},
        {"nb-packed-4", {"ppmtopcx", "-packed", colours[3].string()}, L::chunky, 4, none},
        {"nb-8bit", {"ppmtopcx", "-8bit", colours[3].string()}, L::chunky, 8, none},
        {"nb-24bit", {"ppmtopcx", "-24bit", colours[3].string()}, L::argb, 24, none},
        {"im-rgb", {convert, rgb.string(), "pcx:"}, L::argb, 24, none},
        {"im-rgba", {convert, rgba.string(), "pcx:"}, L::argb, 32, Masking::alpha},
        {"im-palette", {convert, colours[4].string(), "-type", "Palette", "pcx:"}, L::chunky, 8, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = support::write_converted(dir, c, "pcx");
        support::expect_converted(out, c, "PCX", reference_pcx(out, width, height));
    }
}

// A 5 × 3 picture of 8-bit indices through a grey VGA palette, in a window that does not start at 0,
// with one padding byte a line.
PcxFile grey_example()
{
    PcxFile file;
    // Both ends of the window count: 14 - 10 + 1 = 5 pixels across and 22 - 20 + 1 = 3 lines.
    file.xmin = 10, file.ymin = 20, file.xmax = 14, file.ymax = 22;
    file.bytes_per_line = 6;
    // 0xC5 has its two top bits set, as a run's count byte does, so it can stand in the data only
    // as the value of a run.
    file.lines = {{1, 1, 1, 2, 3, 0}, {3, 3, 3, 3, 3, 0}, {0xC5, 0xC5, 4, 4, 4, 0}};
    file.vga = std::vector<Rgb>{};
    // Entry i is the grey level i, so a pixel's index is also the level it decodes to and rows can
    // be compared without a lookup.
    for (int i = 0; i < 256; i++)
        file.vga->push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    return file;
}

// The rows are given without their padding bytes, which must not show in the picture.
std::vector<uint8_t> grey_rgba(const std::vector<std::vector<uint8_t>>& rows)
{
    std::vector<uint8_t> rgba;
    for (const auto& row : rows)
        for (uint8_t level : row)
            rgba.insert(rgba.end(), {level, level, level, 255});
    return rgba;
}

TEST(PcxReaderRuns, RunsWithinOrAcrossScanLinesGiveTheSamePicture)
{
    // The first line's padding is a three, so that one stream of runs carries the threes on into the
    // second line.
    PcxFile file = grey_example();
    file.lines[0].back() = 3;
    file.lines[1].back() = 3;
    const auto expected = grey_rgba({{1, 1, 1, 2, 3}, {3, 3, 3, 3, 3}, {0xC5, 0xC5, 4, 4, 4}});
    const auto by_line = file.bytes();
    file.runs_across_lines = true;
    const auto across = file.bytes();
    // Shows that the second file really joins runs: the two threes ending the first line and the
    // six of the second become one run of eight. The reader has to split it again, two bytes to
    // one line and six to the next.
    ASSERT_LT(across.size(), by_line.size());
    for (const auto& bytes : {by_line, across}) {
        const auto decoded = support::decode_bytes(bytes);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.image.width, 5u);
        EXPECT_EQ(decoded.image.height, 3u);
        EXPECT_EQ(decoded.image.rgba, expected);
    }
}

TEST(PcxReaderPalette, MonochromeTakesItsHeaderColoursOrBlackAndWhite)
{
    PcxFile file;
    file.bits = 1;
    file.xmax = 7;
    file.bytes_per_line = 2;
    // 0xA5 is 1010 0101, the leftmost pixel in the highest bit, as in the pattern below. The
    // second byte is padding, since xmax 7 needs only eight bits.
    file.lines = {{0xA5, 0x00}};
    const std::vector<uint8_t> pattern = {1, 0, 1, 0, 0, 1, 0, 1};
    struct Case {
        const char* what;
        std::vector<Rgb> ega;
        Rgb zero, one;
    };
    // Two equal colours would make every pixel look the same, so the reader is expected to fall
    // back to black for 0 and white for 1.
    for (const auto& c :
         std::vector<Case>{{"its own colours", {{10, 20, 30}, {200, 100, 50}}, {10, 20, 30}, {200, 100, 50}},
                           {"an empty palette", {}, {0, 0, 0}, {255, 255, 255}},
                           {"two alike", {{9, 9, 9}, {9, 9, 9}}, {0, 0, 0}, {255, 255, 255}}}) {
        SCOPED_TRACE(c.what);
        file.ega = c.ega;
        const auto decoded = support::decode_bytes(file.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.depth, 1);
        std::vector<uint8_t> expected;
        for (uint8_t bit : pattern) {
            const Rgb colour = bit ? c.one : c.zero;
            expected.insert(expected.end(), {colour.r, colour.g, colour.b, 255});
        }
        EXPECT_EQ(decoded.image.rgba, expected);
    }
}

TEST(PcxReaderErrors, BrokenAndUnsupportedFiles)
{
    const auto good = grey_example().bytes();
    ASSERT_EQ(support::decode_bytes(good).error, Error::none);
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> value;
        Error expected;
    };
    // Offsets 8 and 10 hold the low bytes of xmax and ymax, so 9 falls below xmin 10, 19 below
    // ymin 20, and 0x60, 0xEA is 0xEA60 = 60000. The palette's marker stands 769 bytes from the
    // end, before 256 × 3 bytes of colours.
    const std::vector<Case> cases = {
        {"version 3, without a palette", 1, {3}, Error::unsupported},
        {"encoding 0", 2, {0}, Error::unsupported},
        {"4 bits in two planes", 3, {4}, Error::unsupported},  // with two planes set below
        {"xmax before xmin", 8, {9}, Error::corrupt},
        {"ymax before ymin", 10, {19}, Error::corrupt},
        {"lines shorter than their pixels", 66, {4}, Error::corrupt},
        {"no VGA palette marker", good.size() - 769, {0x0B}, Error::corrupt},
        {"a window 60000 high, past what its data carry", 10, {0x60, 0xEA}, Error::too_large},
        {"version 1", 1, {1}, Error::not_a_picture},
        {"encoding 2", 2, {2}, Error::not_a_picture},
        {"3 bits", 3, {3}, Error::not_a_picture},
        {"no planes", 65, {0}, Error::not_a_picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        // A case patches one stretch of bytes, but the bits at 3 and the planes at 65 lie apart.
        // The test on the value leaves the 3-bit case with its single plane.
        if (c.at == 3 && c.value[0] == 4)
            bytes[65] = 2;
        EXPECT_EQ(support::decode_bytes(bytes).error, c.expected);
    }

    // Swaps only the packed data, keeping the 128-byte header and the 769 bytes of marker and
    // palette.
    auto scan_lines = [&](const std::vector<uint8_t>& data) {
        auto bytes = good;
        bytes.erase(bytes.begin() + 128, bytes.end() - 769);
        bytes.insert(bytes.begin() + 128, data.begin(), data.end());
        return bytes;
    };
    // 18 bytes of lines: runs that stop short, or go past the last line.
    EXPECT_EQ(support::decode_bytes(scan_lines({0xCF, 7})).error, Error::corrupt);
    // The low six bits are the count: 0xCF gives 15 and 0xC4 gives 4, so 19 bytes, one more than
    // the lines hold.
    EXPECT_EQ(support::decode_bytes(scan_lines({0xCF, 7, 0xC4, 7})).error, Error::corrupt);
    // The last run has a count but no value. The byte after it is the palette's marker, which must
    // not be taken for one, or the lines would come out full.
    EXPECT_EQ(support::decode_bytes(scan_lines({0xCF, 7, 0xC3})).error, Error::corrupt);
    EXPECT_EQ(support::decode_bytes(scan_lines({0xCF, 7, 0xC3, 7})).error, Error::none);
    // A run gives at most 63 bytes, so 4 bytes of data carry 21 lines of 6 bytes and no more.
    auto tall = scan_lines({0xFF, 7, 0xFF, 7});
    tall[10] = 40;  // ymax 40: 21 lines of 6 bytes, 126
    EXPECT_EQ(support::decode_bytes(tall).error, Error::none);
    // 22 lines need 132 bytes, past the 126 that two full runs can give.
    tall[10] = 41;
    EXPECT_EQ(support::decode_bytes(tall).error, Error::too_large);
    // The picture has 5 × 3 = 15 pixels, one more than the 14 given here.
    EXPECT_EQ(support::decode_bytes(good, host::Limits{14}).error, Error::too_large);
}

TEST(PcxReaderMalformed, SweepOverSmallFiles)
{
    PcxFile planes;
    planes.bits = 1;
    planes.planes = 4;
    planes.xmax = 9, planes.ymax = 1;
    // Ten one-bit pixels take two bytes a plane, the last six bits unused, so a line of four
    // planes is 8 bytes.
    planes.bytes_per_line = 2;
    planes.ega = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    planes.lines = {{0xF0, 0x40, 0x0F, 0x80, 0xFF, 0xC0, 0x00, 0x00}, {0xAA, 0x80, 0x55, 0x40, 0xC3, 0x00, 0x3C, 0xC0}};
    PcxFile rgba;
    rgba.planes = 4;
    rgba.xmax = 2, rgba.ymax = 1;
    rgba.bytes_per_line = 3;
    // Each line holds its planes one after another, three bytes each: the first pixel is 1, 4, 7
    // with alpha 0. The alphas cover both ends and the middle.
    rgba.lines = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 128, 255}, {9, 9, 9, 8, 8, 8, 7, 7, 7, 255, 255, 0}};
    rgba.runs_across_lines = true;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"VGA palette", grey_example().bytes()},
        {"four bit planes", planes.bytes()},
        {"RGBA planes", rgba.bytes()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

}  // namespace

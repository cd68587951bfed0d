#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/picture.h"
#include "support/converted.h"
#include "support/reference.h"
#include "support/support.h"
#include "support/tga_writer.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Masking;
using host::Picture;
using support::tga_file;
using support::TgaFile;

// ffmpeg's decoding, as RGBA. At 16 bits ffmpeg drops the attribute bit and widens 5-bit channels by
// repeating their bits; netpbm gives the 5-bit values as they are, and pamdepth rounds them to 8 bits as
// we do, so 16-bit files (all opaque here) are held against netpbm instead.
std::optional<support::Image> reference_tga(const fs::path& file, uint32_t width, uint32_t height)
{
    const auto bytes = support::read_bytes(file);
    if (bytes.size() > 16 && (bytes[16] == 15 || bytes[16] == 16)) {
        support::TempDir temp;
        const auto ppm = support::run({"tgatoppm", file.string()});
        support::write_bytes(temp / "full.ppm", ppm.out);
        const auto eight = support::run({"pamdepth", "255", (temp / "full.ppm").string()});
        if (ppm.status != 0 || eight.status != 0)
            return std::nullopt;
        return support::parse_netpbm(eight.out);
    }
    return support::reference_ffmpeg(file, width, height);
}

TEST(TgaReaderConverted, FfmpegNetpbmAndImageMagickFilesMatchTheirReference)
{
    support::TempDir dir;
    constexpr uint32_t width = 45, height = 27;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string convert = "/usr/bin/convert";
    const fs::path rgb = dir / "rgb.ppm", rgba = dir / "rgba.pam", sixteen = dir / "sixteen.ppm",
                   grey = dir / "grey.pgm";
    // Flat bands, so that every writer's RLE is worth its while; an alpha that changes from row to row.
    support::run_writer({convert, "-size", size, "-seed", "5", "plasma:fractal", "-fill", "red", "-draw",
                         "rectangle 0,0,44,9", "-fill", "blue", "-draw", "rectangle 0,20,44,23", "-depth", "8",
                         rgb.string()});
    support::run_writer({convert, rgb.string(), "-alpha", "set", "-channel", "A", "-fx", "j%5==0 ? 0 : j/h", "+channel",
                         rgba.string()});
    support::run_writer({convert, rgb.string(), "-colors", "16", sixteen.string()});
    support::run_writer({convert, rgb.string(), "-colorspace", "gray", grey.string()});

    using L = Picture::Layout;
    const auto ffmpeg = [](const fs::path& in, const char* format, bool rle) {
        return std::vector<std::string>{"ffmpeg",   "-nostdin", "-v",   "error", "-y",   "-i",           in.string(),
                                        "-pix_fmt", format,     "-c:v", "targa", "-rle", rle ? "1" : "0"};
    };
    const std::vector<support::ConvertedCase> cases = {
        {"ff-rgb24", ffmpeg(rgb, "bgr24", false), L::argb, 24, Masking::none},
        {"ff-rgb24-rle", ffmpeg(rgb, "bgr24", true), L::argb, 24, Masking::none},
        {"ff-bgra-rle", ffmpeg(rgba, "bgra", true), L::argb, 32, Masking::alpha},
        {"ff-rgb555", ffmpeg(rgb, "rgb555le", false), L::argb, 24, Masking::none},
        {"ff-rgb555-rle", ffmpeg(rgb, "rgb555le", true), L::argb, 24, Masking::none},
        {"ff-pal8", ffmpeg(sixteen, "pal8", false), L::chunky, 8, Masking::none},
        {"ff-pal8-rle", ffmpeg(sixteen, "pal8", true), L::chunky, 8, Masking::none},
        {"ff-grey-rle", ffmpeg(grey, "gray", true), L::chunky, 8, Masking::none},
        {"nb-rgb-rle", {"ppmtotga", "-rgb", rgb.string()}, L::argb, 24, Masking::none},
        {"nb-rgb", {"ppmtotga", "-rgb", "-norle", rgb.string()}, L::argb, 24, Masking::none},
        {"nb-cmap-rle", {"ppmtotga", "-cmap", sixteen.string()}, L::chunky, 4, Masking::none},
        {"nb-grey", {"ppmtotga", "-mono", "-norle", grey.string()}, L::chunky, 8, Masking::none},
        {"im-rgb", {convert, rgb.string(), "tga:"}, L::argb, 24, Masking::none},
        {"im-rgb-rle", {convert, rgb.string(), "-compress", "RLE", "tga:"}, L::argb, 24, Masking::none},
        {"im-rgba", {convert, rgba.string(), "tga:"}, L::argb, 32, Masking::alpha},
        {"im-palette", {convert, sixteen.string(), "-type", "Palette", "tga:"}, L::chunky, 4, Masking::none},
        {"im-palette-rle",
         {convert, sixteen.string(), "-type", "Palette", "-compress", "RLE", "tga:"},
         L::chunky,
         4,
         Masking::none},
        {"im-grey", {convert, grey.string(), "-type", "Grayscale", "tga:"}, L::chunky, 8, Masking::none},
        {"im-16", {convert, rgb.string(), "-define", "tga:bits=16", "tga:"}, L::argb, 24, Masking::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = support::write_converted(dir, c, "tga");
        const bool rle = std::string(c.name).ends_with("-rle");
        EXPECT_EQ((support::read_bytes(out)[2] & 8) != 0, rle) << "the writer chose the other encoding";
        support::expect_converted(out, c, "TGA", reference_tga(out, width, height));
    }
}

// An independent decoder's RGBA, top row first: Pillow, ImageMagick (which keeps a bottom-up file's rows
// as stored unless asked to orient them), ffmpeg, or netpbm's tgatoppm with its alpha.
std::optional<std::vector<uint8_t>> peer_rgba(const std::string& peer, const fs::path& file)
{
    if (peer == "netpbm") {
        support::TempDir temp;
        const auto ppm = support::run({"tgatoppm", "-alphaout=" + (temp / "alpha.pgm").string(), file.string()});
        const auto colour = support::parse_netpbm(ppm.out);
        const auto alpha = support::parse_netpbm(support::read_bytes(temp / "alpha.pgm"));
        if (ppm.status != 0 || !colour || !alpha || alpha->rgba.size() != colour->rgba.size())
            return std::nullopt;
        auto rgba = colour->rgba;
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = alpha->rgba[i - 3];
        return rgba;
    }
    std::vector<std::string> argv;
    if (peer == "pillow")
        argv = {"/usr/bin/python3", "-c",
                "import sys; from PIL import Image\n"
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                file.string()};
    else if (peer == "imagemagick")
        argv = {"/usr/bin/convert", file.string(), "-auto-orient", "-depth", "8", "rgba:-"};
    else
        argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"};
    const auto result = support::run(argv);
    if (result.status != 0)
        return std::nullopt;
    return result.out;
}

// The alpha of the variants that writers produce, pixels worked out by hand and held against every peer
// that reads them as the format means (those left out of a case read it otherwise; see tga.cpp).
TEST(TgaReaderAlphaPeers, VariantsOfRealFilesMatchTheirPeers)
{
    support::TempDir dir;
    // 3 × 2 pixels, bottom row first in the file: B, G, R and a fourth byte.
    const std::vector<uint8_t> bgra = {10, 20, 30, 0,   40, 50, 60, 90,  70, 80, 90, 255,
                                       1,  2,  3,  255, 4,  5,  6,  128, 7,  8,  9,  30};
    const std::vector<uint8_t> bgra_rgba = {3,  2,  1,  255, 6,  5,  4,  128, 9,  8,  7,  30,
                                            30, 20, 10, 0,   60, 50, 40, 90,  90, 80, 70, 255};
    // The same colours through a 32-bit colour map of six entries, and as 16-bit words A RRRRR GGGGG BBBBB.
    const std::vector<uint8_t> indices = {0, 1, 2, 3, 4, 5};
    const std::vector<uint8_t> words = {0x1F, 0x00, 0xE0, 0x83, 0x00, 0x7C, 0xFF, 0xFF, 0x00, 0x00, 0x21, 0x84};
    const std::vector<uint8_t> words_rgba = {255, 255, 255, 255, 0, 0,   0, 0,   8,   8, 8, 255,
                                             0,   0,   255, 0,   0, 255, 0, 255, 255, 0, 0, 0};
    // Grey and alpha, GIMP's order: the level, then its alpha; and one run and one raw packet of them.
    const std::vector<uint8_t> grey = {10, 0, 20, 64, 30, 255, 40, 255, 50, 128, 60, 1};
    const std::vector<uint8_t> grey_rgba = {40, 40, 40, 255, 50, 50, 50, 128, 60, 60, 60, 1,
                                            10, 10, 10, 0,   20, 20, 20, 64,  30, 30, 30, 255};
    const std::vector<uint8_t> grey_packets = {0x82, 10, 0, 0x02, 40, 255, 50, 128, 60, 1};
    const std::vector<uint8_t> grey_packets_rgba = {40, 40, 40, 255, 50, 50, 50, 128, 60, 60, 60, 1,
                                                    10, 10, 10, 0,   10, 10, 10, 0,   10, 10, 10, 0};

    struct Case {
        const char* name;
        TgaFile file;
        std::vector<uint8_t> rgba;
        std::vector<std::string> peers;
    };
    TgaFile extension = tga_file(2, 3, 2, 32, 0x08, bgra);
    extension.attributes_type = 0;  // "no alpha", as some writers leave the field
    // The same as an editor writes it: its fields filled, a developer area before the extension area.
    TgaFile editor = extension;
    editor.author = "A. Painter";
    editor.software = "Paint program 2.0";
    editor.developer_area = {1, 0, 0x80, 0x01, 0, 0, 4, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    TgaFile gimp = tga_file(3, 3, 2, 16, 0x08, grey);
    gimp.bare_footer = true;
    TgaFile gimp_rle = tga_file(11, 3, 2, 16, 0x08, grey_packets);
    gimp_rle.bare_footer = true;
    const std::vector<Case> cases = {
        {"32 bits, no attribute bits in the descriptor",
         tga_file(2, 3, 2, 32, 0x00, bgra),
         bgra_rgba,
         {"pillow", "imagemagick", "ffmpeg", "netpbm"}},
        {"32-bit colour map, no attribute bits in the descriptor",
         tga_file(1, 3, 2, 8, 0x00, indices, 0, 6, 32, bgra),
         bgra_rgba,
         {"imagemagick", "ffmpeg", "netpbm"}},
        {"TGA 2.0 extension area saying no alpha", extension, bgra_rgba, {"pillow", "imagemagick", "ffmpeg", "netpbm"}},
        {"TGA 2.0 extension area as an editor fills it",
         editor,
         bgra_rgba,
         {"pillow", "imagemagick", "ffmpeg", "netpbm"}},
        {"grey and alpha, as GIMP writes it", gimp, grey_rgba, {"pillow"}},
        {"grey and alpha in RLE, as GIMP writes it", gimp_rle, grey_packets_rgba, {"pillow"}},
        {"16 bits claiming 8 attribute bits", tga_file(2, 3, 2, 16, 0x08, words), words_rgba, {"imagemagick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "variant.tga";
        support::write_bytes(path, c.file.bytes());
        const auto decoded = support::decode_file(path);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.picture.alpha);
        EXPECT_EQ(decoded.image.rgba, c.rgba);
        for (const auto& peer : c.peers) {
            const auto theirs = peer_rgba(peer, path);
            ASSERT_TRUE(theirs) << peer << " does not read it";
            EXPECT_EQ(*theirs, c.rgba) << peer;
        }
    }
}

// Pillow writes grey with alpha as GIMP does (16 bits, 8 attribute bits, bottom up, a footer with no
// extension area), raw and in RLE; its reading is the reference, as no other peer reads these files.
TEST(TgaReaderAlphaPeers, PillowsGreyWithAlphaMatchesPillow)
{
    support::TempDir dir;
    const fs::path source = dir / "source.png";
    const auto made = support::run({"/usr/bin/convert", "-size",    "37x23",    "-seed", "3",
                                    "plasma:fractal",   "-fill",    "white",    "-draw", "rectangle 0,0,36,6",
                                    "-alpha",           "set",      "-channel", "A",     "-fx",
                                    "i%4==0 ? 0 : i/w", "+channel", "-depth",   "8",     source.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "rle" : "raw");
        const fs::path out = dir / (rle ? "la-rle.tga" : "la.tga");
        const auto saved =
            support::run({"/usr/bin/python3", "-c",
                          "import sys; from PIL import Image\n"
                          "Image.open(sys.argv[1]).convert('LA').save(sys.argv[2], rle=sys.argv[3] == '1')",
                          source.string(), out.string(), rle ? "1" : "0"});
        ASSERT_EQ(saved.status, 0) << saved.err;
        const auto bytes = support::read_bytes(out);
        ASSERT_EQ(bytes[2], rle ? 11 : 3);
        ASSERT_EQ(bytes[16], 16);
        const auto decoded = support::decode_file(out);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.masking, Masking::alpha);
        const auto theirs = peer_rgba("pillow", out);
        ASSERT_TRUE(theirs);
        EXPECT_TRUE(decoded.image == (support::Image{37, 23, *theirs}))
            << support::first_difference(decoded.image, support::Image{37, 23, *theirs});
    }
}

// A 3 × 2 picture of 24-bit pixels, as B, G, R in the store's order: top row first, left to right.
const std::vector<std::vector<uint8_t>> ROWS = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};

std::vector<uint8_t> rows_rgba()
{
    std::vector<uint8_t> rgba;
    for (const auto& row : ROWS)
        for (size_t i = 0; i < row.size(); i += 3)
            rgba.insert(rgba.end(), {row[i + 2], row[i + 1], row[i], 255});
    return rgba;
}

// The same pixels in the file order that a descriptor's origin bits give.
std::vector<uint8_t> stored(bool top_down, bool right_to_left)
{
    std::vector<uint8_t> data;
    for (size_t r = 0; r < ROWS.size(); r++) {
        const auto& row = ROWS[top_down ? r : ROWS.size() - 1 - r];
        for (size_t p = 0; p < 3; p++) {
            const size_t x = right_to_left ? 2 - p : p;
            data.insert(data.end(), row.begin() + static_cast<std::ptrdiff_t>(3 * x),
                        row.begin() + static_cast<std::ptrdiff_t>(3 * x + 3));
        }
    }
    return data;
}

TEST(TgaReaderOrigin, EveryOriginGivesTheSamePicture)
{
    for (const uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
        SCOPED_TRACE(int{descriptor});
        const bool top_down = (descriptor & 0x20) != 0, right_to_left = (descriptor & 0x10) != 0;
        const auto raw =
            support::decode_bytes(tga_file(2, 3, 2, 24, descriptor, stored(top_down, right_to_left)).bytes());
        ASSERT_EQ(raw.error, Error::none);
        EXPECT_EQ(raw.image.rgba, rows_rgba());
        // One raw packet of all six pixels, across the rows.
        std::vector<uint8_t> packet{0x05};
        const auto data = stored(top_down, right_to_left);
        packet.insert(packet.end(), data.begin(), data.end());
        const auto rle = support::decode_bytes(tga_file(10, 3, 2, 24, descriptor, packet).bytes());
        ASSERT_EQ(rle.error, Error::none);
        EXPECT_EQ(rle.image.rgba, rows_rgba());
    }
}

TEST(TgaReaderRle, PacketsMayCrossRowsButNotThePicturesEnd)
{
    // 3 × 2, top down: a run of four (across the rows), then two raw pixels.
    const std::vector<uint8_t> good = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
    const auto decoded = support::decode_bytes(tga_file(10, 3, 2, 24, 0x20, good).bytes());
    ASSERT_EQ(decoded.error, Error::none);
    const std::vector<uint8_t> expected = {3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255,
                                           3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255};
    EXPECT_EQ(decoded.image.rgba, expected);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    for (const auto& c :
         std::vector<Case>{{"a run past the end", {0x83, 1, 2, 3, 0x82, 4, 5, 6}},
                           {"a raw packet past the end", {0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 1, 2, 3}},
                           {"a raw packet cut short", {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7}},
                           {"a run cut short", {0x81, 1, 2, 3, 0x83, 1, 2}},
                           {"packets missing", {0x83, 1, 2, 3}}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(support::decode_bytes(tga_file(10, 3, 2, 24, 0x20, c.data).bytes()).error, Error::corrupt);
    }
}

TEST(TgaReaderColourMap, EntriesOfEverySizeFromTheFirstIndex)
{
    // Three entries standing for indices 5, 6 and 7: red, green, and blue (half transparent where the
    // entry has room for alpha and the descriptor says it is there).
    struct Case {
        uint8_t bits;
        std::vector<uint8_t> map;
        uint8_t descriptor;
        std::vector<uint8_t> blue;  // the third pixel's RGBA
        Masking masking;
    };
    const std::vector<Case> cases = {
        {15, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}, 0x20, {0, 0, 255, 255}, Masking::none},
        {16, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x00}, 0x21, {0, 0, 255, 0}, Masking::transparent_colour},
        {16, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x00}, 0x20, {0, 0, 255, 255}, Masking::none},
        {24, {0, 0, 255, 0, 255, 0, 255, 0, 0}, 0x20, {0, 0, 255, 255}, Masking::none},
        {32, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128}, 0x28, {0, 0, 255, 128}, Masking::alpha},
        // Without attribute bits in the descriptor, entries whose fourth bytes differ still carry alpha;
        // fourth bytes all of one value carry none.
        {32, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128}, 0x20, {0, 0, 255, 128}, Masking::alpha},
        {32, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}, 0x20, {0, 0, 255, 255}, Masking::none},
        // A 16-bit entry whose descriptor claims the 8 attribute bits of a 32-bit one has its 1 bit.
        {16, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x00}, 0x28, {0, 0, 255, 0}, Masking::transparent_colour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, descriptor " + std::to_string(c.descriptor));
        TgaFile file = tga_file(1, 3, 1, 8, c.descriptor, {5, 6, 7}, 5, 3, c.bits, c.map);
        const auto decoded = support::decode_bytes(file.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
        EXPECT_EQ(decoded.picture.palette.size(), 8u);
        EXPECT_EQ(decoded.picture.masking, c.masking);
        std::vector<uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 255};
        expected.insert(expected.end(), c.blue.begin(), c.blue.end());
        EXPECT_EQ(decoded.image.rgba, expected);

        // Indices the map does not cover, below its first entry or past its last.
        for (const uint8_t outside : {uint8_t{4}, uint8_t{8}}) {
            file.data = {5, outside, 7};
            EXPECT_EQ(support::decode_bytes(file.bytes()).error, Error::corrupt) << int{outside};
        }
    }
}

TEST(TgaReaderAlpha, DescriptorBitsAndTheExtensionAreaDecide)
{
    // Two 32-bit pixels, B, G, R, A: one at alpha 0, one at 128; and two 16-bit ones, the second with its
    // attribute bit set.
    const std::vector<uint8_t> deep = {40, 80, 120, 0, 40, 80, 120, 128};
    const std::vector<uint8_t> shallow = {0x1F, 0x00, 0x1F, 0x80};
    const std::vector<uint8_t> opaque_deep = {120, 80, 40, 255, 120, 80, 40, 255};
    const std::vector<uint8_t> opaque_shallow = {0, 0, 255, 255, 0, 0, 255, 255};
    struct Case {
        const char* what;
        uint8_t bits;
        uint8_t descriptor;
        std::optional<uint8_t> attributes;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"32 bits with 8 alpha bits", 32, 0x28, std::nullopt, {120, 80, 40, 0, 120, 80, 40, 128}},
        // The fourth bytes differ, so they are alpha whatever the descriptor says...
        {"32 bits with none", 32, 0x20, std::nullopt, {120, 80, 40, 0, 120, 80, 40, 128}},
        // ...unless the extension area says too that there is none, or that they are undefined.
        {"32 bits with none, extension: no alpha", 32, 0x20, 0, opaque_deep},
        {"32 bits with none, extension: undefined", 32, 0x20, 1, opaque_deep},
        {"32 bits with none, extension: alpha", 32, 0x20, 3, {120, 80, 40, 0, 120, 80, 40, 128}},
        {"32 bits with none, extension: premultiplied", 32, 0x20, 4, {120, 80, 40, 0, 239, 159, 80, 128}},
        // The descriptor wins over an extension area that says there is no alpha.
        {"extension: no alpha", 32, 0x28, 0, {120, 80, 40, 0, 120, 80, 40, 128}},
        {"extension: undefined, to ignore", 32, 0x28, 1, opaque_deep},
        {"extension: undefined, to keep", 32, 0x28, 2, opaque_deep},
        {"extension: alpha", 32, 0x28, 3, {120, 80, 40, 0, 120, 80, 40, 128}},
        // 120 × 255 / 128 = 239, 80 → 159, 40 → 80; at alpha 0 nothing is divided.
        {"extension: premultiplied", 32, 0x28, 4, {120, 80, 40, 0, 239, 159, 80, 128}},
        {"extension of an unknown type", 32, 0x28, 9, {120, 80, 40, 0, 120, 80, 40, 128}},
        {"16 bits with an attribute bit", 16, 0x21, std::nullopt, {0, 0, 255, 0, 0, 0, 255, 255}},
        {"16 bits without", 16, 0x20, std::nullopt, opaque_shallow},
        {"16 bits, extension: no alpha", 16, 0x21, 0, {0, 0, 255, 0, 0, 0, 255, 255}},
        {"16 bits, extension: undefined", 16, 0x21, 2, opaque_shallow},
        {"16 bits claiming 8 attribute bits", 16, 0x28, std::nullopt, {0, 0, 255, 0, 0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TgaFile file = tga_file(2, 2, 1, c.bits, c.descriptor, c.bits == 32 ? deep : shallow);
        file.attributes_type = c.attributes;
        const auto decoded = support::decode_bytes(file.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        const bool alpha = c.expected[3] != 255;
        EXPECT_EQ(decoded.picture.alpha, alpha);
        EXPECT_EQ(decoded.picture.depth, alpha ? 32 : 24);
        EXPECT_EQ(decoded.image.rgba, c.expected);
    }
    // Fourth bytes all of one value, with no attribute bits in the descriptor, carry nothing: they leave the
    // picture opaque, where Pillow, ffmpeg, ImageMagick and netpbm would show it wholly or partly clear.
    for (const uint8_t value : {uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
        SCOPED_TRACE(int{value});
        const std::vector<uint8_t> level = {40, 80, 120, value, 40, 80, 120, value, 1, 2, 3, value};
        for (const TgaFile& file :
             {tga_file(2, 3, 1, 32, 0x20, level), tga_file(10, 3, 1, 32, 0x20, {0x82, 1, 2, 3, value})}) {
            const auto decoded = support::decode_bytes(file.bytes());
            ASSERT_EQ(decoded.error, Error::none);
            EXPECT_FALSE(decoded.picture.alpha);
            EXPECT_EQ(decoded.picture.masking, Masking::none);
            for (size_t i = 3; i < decoded.image.rgba.size(); i += 4)
                EXPECT_EQ(decoded.image.rgba[i], 255);
        }
    }
    // An extension area behind a developer area, its fields filled, is found by the footer's offset.
    {
        TgaFile editor = tga_file(2, 2, 1, 32, 0x28, deep);
        editor.attributes_type = 4;
        editor.author = "A. Painter";
        editor.software = "Paint program 2.0";
        editor.developer_area = std::vector<uint8_t>(40, 0xAB);
        const auto decoded = support::decode_bytes(editor.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{120, 80, 40, 0, 239, 159, 80, 128}));
    }
    // A footer whose extension offset leads past the file is left unread.
    TgaFile file = tga_file(2, 2, 1, 32, 0x28, deep);
    file.attributes_type = 0;
    auto bytes = file.bytes();
    bytes[bytes.size() - 26 + 3] = 0x7F;
    const auto decoded = support::decode_bytes(bytes);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.picture.alpha);
}

TEST(TgaReaderErrors, BrokenUnsupportedAndUnrecognisedHeaders)
{
    const TgaFile good = tga_file(2, 2, 2, 24, 0x20, std::vector<uint8_t>(12, 7));
    ASSERT_EQ(support::decode_bytes(good.bytes()).error, Error::none);
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> value;
        Error expected;
    };
    const std::vector<Case> cases = {
        {"grey of 16 bits", 2, {3}, Error::unsupported},  // with the 24-bit depth set below
        {"true colour of 8 bits", 16, {8}, Error::corrupt},
        {"alpha bits a 24-bit pixel has no room for", 17, {0x28}, Error::corrupt},
        {"image type 0, no image", 2, {0}, Error::not_a_picture},
        {"image type 32, Huffman", 2, {32}, Error::not_a_picture},
        {"colour map type 2", 1, {2}, Error::not_a_picture},
        {"a colour-mapped type without a map", 2, {1}, Error::not_a_picture},
        {"a depth of 12 bits", 16, {12}, Error::not_a_picture},
        {"interleaved rows", 17, {0x60}, Error::not_a_picture},
        {"zero width", 12, {0, 0}, Error::not_a_picture},
        {"a height past the data", 14, {3}, Error::corrupt},
        {"an image ID past the end", 0, {200}, Error::corrupt},
        {"60000 x 60000", 12, {0x60, 0xEA, 0x60, 0xEA}, Error::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good.bytes();
        std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        if (c.at == 2 && c.value[0] == 3)
            bytes[16] = 16;
        EXPECT_EQ(support::decode_bytes(bytes).error, c.expected);
    }
    // More attribute bits than even a 32-bit pixel has, at 16 bits and in 16-bit grey.
    EXPECT_EQ(support::decode_bytes(tga_file(2, 1, 1, 16, 0x29, {0, 0}).bytes()).error, Error::corrupt);
    EXPECT_EQ(support::decode_bytes(tga_file(3, 1, 1, 16, 0x29, {0, 0}).bytes()).error, Error::corrupt);
    // 16-bit indices.
    EXPECT_EQ(support::decode_bytes(tga_file(1, 1, 1, 16, 0x20, {0, 0}, 0, 1, 24, {1, 2, 3}).bytes()).error,
              Error::unsupported);
    // A colour map cut short.
    EXPECT_EQ(support::decode_bytes(tga_file(1, 1, 1, 8, 0x20, {}, 0, 200, 24, {1, 2, 3}).bytes()).error,
              Error::corrupt);
    // 129 pixels of RLE in five bytes are more than a packet can carry.
    EXPECT_EQ(support::decode_bytes(tga_file(10, 129, 1, 24, 0x20, {0xFF, 1, 2, 3, 0x80}).bytes()).error,
              Error::too_large);
    EXPECT_EQ(support::decode_bytes(good.bytes(), host::Limits{3}).error, Error::too_large);
}

TEST(TgaReaderRecognition, OnlyPlausibleHeadersAreTaken)
{
    const std::string text = "Hello, this is a plain text file and not a picture at all.\n";
    EXPECT_EQ(support::decode_bytes(std::vector<uint8_t>(text.begin(), text.end())).error, Error::not_a_picture);
    EXPECT_EQ(support::decode_bytes(std::vector<uint8_t>(18, 0)).error, Error::not_a_picture);
    EXPECT_EQ(support::decode_bytes(std::vector<uint8_t>{0, 0, 2, 0, 0}).error, Error::not_a_picture);
}

TEST(TgaReaderMalformed, SweepOverSmallFiles)
{
    std::vector<uint8_t> packets = {0x81, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x80, 13, 14, 15};
    TgaFile extension = tga_file(2, 2, 2, 32, 0x28, std::vector<uint8_t>(16, 9));
    extension.attributes_type = 4;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"rle, bottom up", tga_file(10, 3, 2, 24, 0x00, packets).bytes()},
        {"colour map", tga_file(9, 3, 1, 8, 0x20, {0x82, 5}, 5, 1, 16, {0x1F, 0x80}).bytes()},
        {"grey, right to left", tga_file(3, 2, 2, 8, 0x30, {1, 2, 3, 4}).bytes()},
        {"extension area", extension.bytes()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

}  // namespace

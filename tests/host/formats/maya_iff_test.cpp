#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/iff_beyond_writer.h"
#include "support/reference.h"

namespace {

using host::Error;
using support::MayaFile;
using support::MayaPicture;

// Samples that differ in every channel, row and column, and in both bytes of a 16-bit sample.
std::vector<uint16_t> gradient(uint32_t width, uint32_t height, bool sixteen)
{
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t v[4] = {x * 37 + y, y * 53 + 7, (x + y) * 11, x < width / 2 ? 255u : 96u + y};
            for (uint32_t c = 0; c < 4; c++)
                samples.push_back(
                    static_cast<uint16_t>(sixteen ? (v[c] & 0xFF) << 8 | ((v[c] * 29 + c) & 0xFF) : v[c] & 0xFF));
        }
    return samples;
}

// A premultiplied sample made straight as the reader's header gives OpenImageIO's division, held against
// oiiotool itself in MayaIffOracle and MayaIffPremultiplied.
uint32_t straight(uint32_t colour, uint32_t alpha, uint32_t max)
{
    const float scale = 1.0f / static_cast<float>(max);
    const float c = static_cast<float>(colour) * scale, a = static_cast<float>(alpha) * scale;
    const float divided = a == 0.0f || a == 1.0f ? c : c / a;
    return static_cast<uint32_t>(std::clamp(divided * static_cast<float>(max) + 0.5f, 0.0f, static_cast<float>(max)));
}

// What kalvory should make of the samples: 8 bits each, the alpha divided out (at 16 bits for 16-bit
// samples), 16-bit samples rounded, opaque without alpha.
support::Image expected_image(const MayaPicture& picture)
{
    support::Image image{picture.width, picture.height, {}};
    const uint32_t max = picture.sixteen ? 65535 : 255;
    for (size_t i = 0; i < picture.samples.size(); i++) {
        const bool alpha = i % 4 == 3;
        uint32_t v = picture.samples[i];
        if (picture.alpha && !alpha)
            v = straight(v, picture.samples[i - i % 4 + 3], max);
        image.rgba.push_back(
            alpha && !picture.alpha ? 255 : static_cast<uint8_t>(picture.sixteen ? (v * 255 + 32767) / 65535 : v));
    }
    return image;
}

MayaPicture picture_of(uint32_t width, uint32_t height, bool alpha, bool sixteen, bool rle, uint32_t tile = 64)
{
    return MayaPicture{width, height, gradient(width, height, sixteen), alpha, sixteen, rle, tile, false};
}

support::Decoded decode(const MayaFile& file)
{
    return support::decode_bytes(file.bytes_of());
}

// ---- against a widely used writer and reader ------------------------------------------------------------

struct OracleCase {
    const char* name;
    bool alpha;
    bool sixteen;
    bool rle;
};

class MayaIffOracle : public testing::TestWithParam<OracleCase> {};

// oiiotool writes the file from a PAM made here, tiles of 64 from the bottom left as Maya does, its
// colours premultiplied, and its reading of the file, the alpha divided out, is the reference: channel
// order, bottom-up rows, tile placement and the division all show.
TEST_P(MayaIffOracle, MatchesOiiotool)
{
    const OracleCase c = GetParam();
    ASSERT_TRUE(support::have_program("oiiotool") && support::have_program("convert")) << "oiiotool is needed";
    const support::TempDir dir;
    // Four tiles, three of them partial; the last one's raw RGB is not a whole number of 4 bytes, and
    // oiiotool counts its pad in the chunk's size without writing it.
    constexpr uint32_t width = 71, height = 66;
    const auto samples = gradient(width, height, c.sixteen);
    std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                         "\nDEPTH 4\nMAXVAL " + (c.sixteen ? "65535" : "255") + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> pam(header.begin(), header.end());
    for (size_t i = 0; i < samples.size(); i++) {
        const uint16_t v = (i % 4 == 3 && !c.alpha) ? (c.sixteen ? 65535 : 255) : samples[i];
        if (c.sixteen)
            pam.push_back(static_cast<uint8_t>(v >> 8));
        pam.push_back(static_cast<uint8_t>(v));
    }
    support::write_bytes(dir / "in.pam", pam);
    ASSERT_EQ(support::run({"convert", (dir / "in.pam").string(), (dir / "in.png").string()}).status, 0);
    std::vector<std::string> argv{"oiiotool", (dir / "in.png").string(), "-d", c.sixteen ? "uint16" : "uint8"};
    if (!c.alpha)
        argv.insert(argv.end(), {"--ch", "R,G,B"});
    if (!c.rle)
        argv.insert(argv.end(), {"--compression", "none"});
    argv.insert(argv.end(), {"-o", (dir / "out.iff").string()});
    ASSERT_EQ(support::run(argv).status, 0);

    const auto expected = support::reference_maya(dir / "out.iff");
    ASSERT_TRUE(expected);
    const auto decoded = support::decode_file(dir / "out.iff");
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "Maya IFF");
    EXPECT_EQ(decoded.picture.alpha, c.alpha);
    EXPECT_EQ(decoded.picture.depth, c.alpha ? 32 : 24);
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MayaIffOracle,
    testing::Values(OracleCase{"rgb8_rle", false, false, true}, OracleCase{"rgba8_rle", true, false, true},
                    OracleCase{"rgba8_raw", true, false, false}, OracleCase{"rgb16_rle", false, true, true},
                    OracleCase{"rgba16_rle", true, true, true}, OracleCase{"rgba16_raw", true, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- fixtures of our own --------------------------------------------------------------------------------

// Two rows of two pixels, worked out by hand: the file's first row is the picture's bottom one, and each
// pixel is stored A, B, G, R (opaque here, so that the colours come out as stored).
TEST(MayaIffReader, RawPixelsAreBottomUpAbgr)
{
    MayaFile file;
    file.width = 2;
    file.height = 2;
    file.flags = 3;
    file.tiles = {{0,
                   0,
                   1,
                   1,
                   {0xFF, 0xB0, 0xC0, 0xD0, 0xFF, 0xB1, 0xC1, 0xD1,     // bottom row
                    0xFF, 0xB2, 0xC2, 0xD2, 0xFF, 0xB3, 0xC3, 0xD3}}};  // top row
    const auto decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    const std::vector<uint8_t> rgba{0xD2, 0xC2, 0xB2, 0xFF, 0xD3, 0xC3, 0xB3, 0xFF,
                                    0xD0, 0xC0, 0xB0, 0xFF, 0xD1, 0xC1, 0xB1, 0xFF};
    EXPECT_EQ(decoded.image.rgba, rgba);
}

// Premultiplied colours come out straight, worked out by hand: 64 at alpha 128 is 127.5, up to 128; 1 at
// alpha 6 is 42.5, where OpenImageIO's floats give 42; a colour past its alpha is full; at alpha 0 and 255
// a colour stays as stored. At 16 bits the division comes first: 0x0080 at alpha 0x0100 is half, 128,
// where rounding both to 8 bits first (0 at alpha 1) would give 0.
TEST(MayaIffReader, PremultipliedColoursComeOutStraight)
{
    MayaFile file;
    file.width = 5;
    file.height = 1;
    file.flags = 3;
    file.tiles = {{0, 0, 4, 0, {128, 64, 64, 64, 6, 1, 1, 1, 100, 200, 0, 100, 0, 5, 9, 250, 255, 77, 78, 79}}};
    auto decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{128, 128, 128, 128, 42, 42, 42, 6,  255, 0,
                                                        255, 100, 250, 9,   5,  0,  79, 78, 77,  255}));
    file.width = 2;
    file.bytes = 1;
    file.tiles = {{0,
                   0,
                   1,
                   0,
                   {0x01, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00,     // A B G R
                    0x80, 0x00, 0x10, 0x00, 0x20, 0x00, 0x40, 0x00}}};  //
    decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    // 0x4000 / 0x8000 and so on: 0.5 → 128, 0.25 → 64, 0.125 → 32; the alpha 0x8000 rounds to 128.
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{0, 128, 128, 1, 128, 64, 32, 128}));
}

// Every 8-bit colour at every alpha, and 16-bit pairs (random ones, exact halves, the edges), held
// against OpenImageIO's own division of the alpha.
TEST(MayaIffPremultiplied, EveryEightBitPairAndSixteenBitSamplesMatchOiiotool)
{
    ASSERT_TRUE(support::have_program("oiiotool") && support::have_program("convert")) << "oiiotool is needed";
    const support::TempDir dir;
    MayaPicture eight{256, 256, {}, true, false, true, 64, false};
    for (uint32_t a = 0; a < 256; a++)
        for (uint32_t c = 0; c < 256; c++)
            eight.samples.insert(eight.samples.end(), {static_cast<uint16_t>(c), static_cast<uint16_t>(255 - c),
                                                       static_cast<uint16_t>(c / 2), static_cast<uint16_t>(a)});
    MayaPicture sixteen{128, 96, {}, true, true, false, 64, false};
    std::mt19937 random(22);
    for (uint32_t i = 0; i < sixteen.width * sixteen.height; i++) {
        const uint32_t a = i < 64 ? (i < 32 ? 0 : 65535) : 1 + random() % 65535;
        // The colour: exact halves of a step at even alphas (510 × c = a × odd), else any up to the alpha,
        // and past it now and then.
        uint32_t c = i % 3 == 0 && a % 2 == 0 && a * 3 % 510 == 0 ? a * 3 / 510 : random() % (a + 1);
        if (i % 17 == 0)
            c = std::min<uint32_t>(65535, a + 1000);
        sixteen.samples.insert(sixteen.samples.end(),
                               {static_cast<uint16_t>(c), static_cast<uint16_t>(a / 2),
                                static_cast<uint16_t>(i < 32 ? i * 9 : c / 3), static_cast<uint16_t>(a)});
    }
    for (const auto& [name, picture] : {std::pair{"eight.iff", eight}, std::pair{"sixteen.iff", sixteen}}) {
        SCOPED_TRACE(name);
        support::write_bytes(dir / name, support::maya_file(picture).bytes_of());
        const auto expected = support::reference_maya(dir / name);
        ASSERT_TRUE(expected) << "oiiotool does not read it";
        const auto decoded = support::decode_file(dir / name);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
    }
}

// 16-bit samples round to the nearest 8-bit value, halves down: 0x0080 is 0.498 of a step, 0x0081 0.502.
TEST(MayaIffReader, SixteenBitSamplesRound)
{
    MayaFile file;
    file.width = 4;
    file.height = 1;
    file.bytes = 1;
    file.tiles = {{0, 0, 3, 0, {0x00, 0x80, 0x00, 0x81, 0xFF, 0xFF,     // B G R of the first pixel
                                0x7F, 0x7F, 0x80, 0x80, 0x00, 0x00,     //
                                0xFF, 0x7F, 0xFE, 0x80, 0x01, 0x01,     //
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}};  //
    const auto decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    const std::vector<uint8_t> rgba{255, 1, 0, 255, 0, 128, 127, 255, 1, 254, 255, 255, 0, 0, 0, 255};
    EXPECT_EQ(decoded.image.rgba, rgba);
}

struct LayoutCase {
    const char* name;
    bool alpha, sixteen, rle;
    uint32_t tile;
    bool zbuffer, in_cat;
};

class MayaIffLayouts : public testing::TestWithParam<LayoutCase> {};

// Every way a file may lay out the same picture gives it alike: packed or raw, in small tiles or one,
// with depth tiles between the colour tiles, or in a CAT4.
TEST_P(MayaIffLayouts, GiveThePicture)
{
    const LayoutCase c = GetParam();
    MayaPicture picture = picture_of(19, 13, c.alpha, c.sixteen, c.rle, c.tile);
    picture.zbuffer = c.zbuffer;
    MayaFile file = support::maya_file(picture);
    file.in_cat = c.in_cat;
    const auto decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    const auto expected = expected_image(picture);
    EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, MayaIffLayouts,
                         testing::Values(LayoutCase{"rgb8_raw_one_tile", false, false, false, 64, false, false},
                                         LayoutCase{"rgba8_rle_small_tiles", true, false, true, 5, false, false},
                                         LayoutCase{"rgb16_rle_small_tiles", false, true, true, 4, false, false},
                                         LayoutCase{"rgba16_raw_small_tiles", true, true, false, 6, false, false},
                                         LayoutCase{"rgba8_with_depth", true, false, true, 8, true, false},
                                         LayoutCase{"rgb8_in_cat4", false, false, true, 7, false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A broken file, named after its fault, with what it gets wrong done to a good one.
struct BrokenCase {
    const char* name;
    void (*spoil)(MayaFile&);
    Error error;
};

class MayaIffBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(MayaIffBroken, IsRefused)
{
    MayaFile file = support::maya_file(picture_of(12, 10, true, false, true, 4));
    GetParam().spoil(file);
    EXPECT_EQ(decode(file).error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MayaIffBroken,
    testing::Values(
        BrokenCase{"tile_missing", [](MayaFile& f) { f.tiles.pop_back(); }, Error::corrupt},
        BrokenCase{"tile_given_twice_another_left_out", [](MayaFile& f) { f.tiles.back() = f.tiles.front(); },
                   Error::corrupt},
        BrokenCase{"tile_past_the_picture", [](MayaFile& f) { f.tiles.back().x2 = 12; }, Error::corrupt},
        BrokenCase{"tile_corners_crossed", [](MayaFile& f) { std::swap(f.tiles[0].y1, f.tiles[0].y2); },
                   Error::corrupt},
        BrokenCase{"tile_count_wrong", [](MayaFile& f) { f.tile_count = 8; }, Error::corrupt},
        BrokenCase{"packed_run_past_its_plane", [](MayaFile& f) { f.tiles[0].pixels[0] = 0xFF; }, Error::corrupt},
        BrokenCase{"packed_tile_cut_short", [](MayaFile& f) { f.tiles[0].pixels.resize(5); }, Error::corrupt},
        BrokenCase{"raw_tile_cut_short",
                   [](MayaFile& f) {
                       f.compression = 0;
                       f.tiles = support::maya_tiles(picture_of(12, 10, true, false, false, 4));
                       f.tiles[1].pixels.pop_back();
                   },
                   Error::corrupt},
        BrokenCase{"empty_picture", [](MayaFile& f) { f.width = 0; }, Error::corrupt},
        BrokenCase{"other_compression", [](MayaFile& f) { f.compression = 2; }, Error::unsupported},
        BrokenCase{"three_byte_channels", [](MayaFile& f) { f.bytes = 2; }, Error::unsupported},
        BrokenCase{"alpha_alone", [](MayaFile& f) { f.flags = 2; }, Error::unsupported},
        BrokenCase{"raw_claim_past_the_file",
                   [](MayaFile& f) {
                       f.compression = 0;
                       f.width = 4000;
                       f.height = 4000;
                   },
                   Error::too_large},
        BrokenCase{"packed_claim_past_the_file",
                   [](MayaFile& f) {
                       f.width = 16000;
                       f.height = 16000;
                   },
                   Error::too_large}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MayaIffReader, FilesWithoutTheirChunksAreCorrupt)
{
    const std::vector<uint8_t> good = support::maya_file(picture_of(4, 4, false, false, false)).bytes_of();
    ASSERT_EQ(support::decode_bytes(good).error, Error::none);
    // The file's TBHD: after the FOR4's header and type, and the chunk's own id and size.
    const std::vector<uint8_t> header(good.begin() + 20, good.begin() + 52);
    const std::vector<uint8_t> tbmp{'T', 'B', 'M', 'P'};
    for (const auto& chunks : std::vector<std::vector<support::IffChunk>>{
             {{"TBHD", header}},                  // no tiles
             {{"FOR4", tbmp}, {"TBHD", header}},  // the tiles before the header
             {{"TBHD", std::vector<uint8_t>(header.begin(), header.begin() + 20)}, {"FOR4", tbmp}}})  // header cut
        EXPECT_EQ(support::decode_bytes(support::iff_group("FOR4", "CIMG", chunks, 4)).error, Error::corrupt);
}

// Every truncation and byte change of small files either fails with a framework code or gives a picture
// whose store matches its header.
TEST(MayaIffReader, MalformedFilesFailCleanly)
{
    for (const MayaPicture& picture :
         {picture_of(9, 7, true, true, true, 4), picture_of(6, 5, false, false, false, 4)}) {
        MayaPicture depth = picture;
        depth.zbuffer = true;
        EXPECT_EQ(support::sweep_malformed(support::maya_file(depth).bytes_of()), "");
    }
}

}  // namespace

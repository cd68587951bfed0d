// The ILBM variants past the plain indexed picture: palettes that change by row (PCHG, SHAM, CTBL, BEAM),
// HAM of 1 to 16 planes, indices of 9 to 16 planes, deep pictures of 48 and 64 planes, DCOL direct colour
// and CMYK colour maps. Held to ilbmtoppm where it writes or reads the variant, and to fixtures worked
// out by hand where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support/iff_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using Layout = host::Picture::Layout;
using namespace support::iff;

constexpr uint32_t CAMG_LACE = 0x4;
constexpr uint32_t CAMG_EHB = 0x80;
constexpr uint32_t CAMG_HAM = 0x800;

support::Decoded decode(const std::vector<uint8_t>& file)
{
    return support::decode_bytes(file);
}

// The RGBA of pixel (x, y).
std::vector<uint8_t> pixel(const support::Image& image, uint32_t x, uint32_t y)
{
    const auto at = image.rgba.begin() + static_cast<long>((size_t{y} * image.width + x) * 4);
    return {at, at + 4};
}

// A picture of `width` × `height` generated with `colours` colours, written by ppmtoilbm with `options`.
std::vector<uint8_t> ppmtoilbm(const support::TempDir& dir, uint32_t width, uint32_t height,
                               const std::vector<std::string>& options)
{
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            ppm.insert(ppm.end(), {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(255 - x * 13 - y * 29),
                                   static_cast<uint8_t>((x ^ y) * 23 + 7)});
    support::write_bytes(dir / "in.ppm", ppm);
    std::vector<std::string> argv{"ppmtoilbm"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((dir / "in.ppm").string());
    return support::run(argv).out;
}

// Compares with ilbmtoppm on each component's top `bits[c]` bits (all 8 when bits[c] is 8 or more):
// netpbm widens a short component its own way (for HAM, it keeps the low bits of the pixel to the
// left), so only the bits the file carries are held to it.
void expect_matches_netpbm(const std::vector<uint8_t>& file, std::array<uint32_t, 3> bits)
{
    support::TempDir dir;
    support::write_bytes(dir / "in.iff", file);
    const support::Decoded decoded = decode(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::argb);
    const auto expected = support::reference_ilbm(dir / "in.iff");
    ASSERT_TRUE(expected) << "ilbmtoppm could not read it";
    ASSERT_EQ(decoded.image.width, expected->width);
    ASSERT_EQ(decoded.image.height, expected->height);
    for (size_t i = 0; i < expected->rgba.size(); i++) {
        const size_t c = i % 4;
        const uint32_t shift = c == 3 ? 0 : 8 - std::min(bits[c], 8u);
        ASSERT_EQ(decoded.image.rgba[i] >> shift, expected->rgba[i] >> shift)
            << "pixel " << i / 4 % expected->width << ", " << i / 4 / expected->width << " component " << c;
    }
}

// ---- written by ppmtoilbm ---------------------------------------------------------------------------------

struct WrittenCase {
    std::string name;
    std::vector<std::string> options;
    std::array<uint32_t, 3> bits;  // each component's bits the file carries
};

void PrintTo(const WrittenCase& c, std::ostream* os)
{
    *os << c.name;
}

class IlbmFamilyPpmtoilbm : public testing::TestWithParam<WrittenCase> {};

TEST_P(IlbmFamilyPpmtoilbm, MatchesNetpbm)
{
    support::TempDir dir;
    // 37 pixels: rows that end inside a plane's third word.
    const auto file = ppmtoilbm(dir, 37, 6, GetParam().options);
    ASSERT_FALSE(file.empty()) << "ppmtoilbm refused";
    expect_matches_netpbm(file, GetParam().bits);
}

std::vector<WrittenCase> written_cases()
{
    std::vector<WrittenCase> cases{
        {"direct_3_4_5", {"-dcforce", "-dcbits", "3", "4", "5"}, {3, 4, 5}},
        {"direct_1_1_1_uncompressed", {"-dcforce", "-dcbits", "1", "1", "1", "-nocompress"}, {1, 1, 1}},
        {"direct_8_8_8", {"-dcforce", "-dcbits", "8", "8", "8"}, {8, 8, 8}},
        {"direct_10_12_16", {"-dcforce", "-dcbits", "10", "12", "16"}, {16, 16, 16}},
    };
    // ppmtoilbm writes HAM of 3 to 10 planes; a modify value has planes - 2 bits.
    for (uint32_t planes : {3u, 4u, 5u, 7u, 9u, 10u})
        cases.push_back({"ham_" + std::to_string(planes),
                         {"-hamforce", "-hamplanes", std::to_string(planes)},
                         {planes - 2, planes - 2, planes - 2}});
    for (uint32_t planes : {9u, 12u, 16u})
        cases.push_back({"indexed_" + std::to_string(planes), {"-fixplanes", std::to_string(planes)}, {8, 8, 8}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Options, IlbmFamilyPpmtoilbm, testing::ValuesIn(written_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(IlbmFamilyIndexed, NineToSixteenPlanesAreTrueColourWithTheirWholeColourMap)
{
    // 300 colours: indices past 256 must reach their own entries. Without a CMAP, a grey ramp.
    std::vector<uint8_t> cmap;
    for (uint32_t i = 0; i < 512; i++)
        cmap.insert(cmap.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A});
    const std::vector<uint64_t> indices = {0, 1, 255, 256, 300, 511};
    const auto decoded = decode(form("ILBM", {bmhd(6, 1, 9), {"CMAP", cmap}, {"BODY", planes_body(6, 1, 9, indices)}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::argb);
    EXPECT_EQ(decoded.picture.depth, 24);
    EXPECT_FALSE(decoded.picture.alpha);
    for (uint32_t x = 0; x < indices.size(); x++)
        EXPECT_EQ(pixel(decoded.image, x, 0), (std::vector<uint8_t>{static_cast<uint8_t>(indices[x]),
                                                                    static_cast<uint8_t>(indices[x] >> 8), 0x5A, 255}))
            << x;

    const auto grey = decode(form("ILBM", {bmhd(3, 1, 16), {"BODY", planes_body(3, 1, 16, {0, 0x8080, 0xFFFF})}}));
    ASSERT_EQ(grey.error, Error::none);
    EXPECT_EQ(grey.image.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));
}

TEST(IlbmFamilyIndexed, TransparentColourAndMaskPlaneBecomeAlpha)
{
    const std::vector<uint64_t> indices = {5, 300, 5, 7};
    const auto keyed = decode(form("ILBM", {bmhd(4, 1, 10, 2, 0, 300), {"BODY", planes_body(4, 1, 10, indices)}}));
    ASSERT_EQ(keyed.error, Error::none);
    EXPECT_EQ(keyed.picture.depth, 32);
    EXPECT_TRUE(keyed.picture.alpha);
    std::vector<uint8_t> alpha;
    for (uint32_t x = 0; x < 4; x++)
        alpha.push_back(keyed.image.rgba[4 * x + 3]);
    EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 0, 255, 255}));

    const auto masked =
        decode(form("ILBM", {bmhd(4, 1, 10, 1), {"BODY", planes_body(4, 1, 10, indices, {1, 1, 0, 1})}}));
    ASSERT_EQ(masked.error, Error::none);
    EXPECT_EQ(masked.image.rgba[2 * 4 + 3], 0);
    EXPECT_EQ(masked.image.rgba[1 * 4 + 3], 255);
}

// ---- HAM of any depth ---------------------------------------------------------------------------------------

// ppmtoilbm stops at 10 planes: HAM12 and HAM16 are worked out by hand. A modify value of more than 8
// bits is rounded to 8 bits: 14 bits of 0x3FFF are 255, 0x2000 is 128.
TEST(IlbmFamilyHam, WideModifyValuesAreRoundedAndNarrowOnesRepeated)
{
    struct Case {
        uint32_t planes;
        uint32_t modify;  // a value for each of blue, red, green
        uint8_t widened;
    };
    const Case cases[] = {{3, 1, 255},      {4, 2, 170},       {12, 0x3FF, 255},
                          {12, 0x200, 128}, {16, 0x2000, 128}, {16, 0x3FFF, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planes);
        const uint32_t value_bits = c.planes - 2;
        const uint64_t blue = uint64_t{1} << value_bits, red = uint64_t{2} << value_bits;
        const uint64_t green = uint64_t{3} << value_bits;
        // Base colour 1, then blue, red and green modified in turn.
        const std::vector<uint64_t> values = {1, blue | c.modify, red | c.modify, green | c.modify};
        // netpbm's CMAP of exactly 2^(planes - 2) base colours for the counts no display mode has.
        std::vector<uint8_t> cmap{0, 0, 0, 0x12, 0x34, 0x56};
        if (c.planes < 9)
            cmap.resize(3 * (size_t{1} << value_bits), 0);
        const auto decoded = decode(form(
            "ILBM",
            {bmhd(4, 1, c.planes), {"CMAP", cmap}, camg(CAMG_HAM), {"BODY", planes_body(4, 1, c.planes, values)}}));
        ASSERT_EQ(decoded.error, Error::none);
        const uint8_t w = c.widened;
        EXPECT_EQ(decoded.image.rgba,
                  (std::vector<uint8_t>{0x12, 0x34, 0x56, 255, 0x12, 0x34, w, 255, w, 0x34, w, 255, w, w, w, 255}));
    }
}

// HAM of fewer planes than its display mode, as the display shows it: HAM6 (HAM8) with the missing high planes
// 0, so the control bits are the display's planes 5 and 6 (7 and 8) and a value has 4 (6) bits. Worked out
// by hand, and held to ffmpeg, which reads them the same way.
TEST(IlbmFamilyHam, FewerPlanesThanTheDisplayModeShowAsItsDisplayDoes)
{
    // Base colour i is (i, 0x21, 0x43) for the display's 16 or 64 base colours.
    auto cmap_of = [](uint32_t entries) {
        std::vector<uint8_t> cmap;
        for (uint32_t i = 0; i < entries; i++)
            cmap.insert(cmap.end(), {static_cast<uint8_t>(i * 3 + 1), 0x21, 0x43});
        return cmap;
    };
    using Pixel = std::array<uint8_t, 3>;
    struct Case {
        std::string name;
        uint32_t planes, entries;
        std::vector<uint64_t> values;
        std::vector<Pixel> rgb;
    };
    const std::vector<Case> cases{
        // Plane 5 set modifies blue: 0x1F is blue 0xF, 0x18 blue 0x8; 0x0D is base colour 13.
        {"ham6_of_5_planes",
         5,
         16,
         {0x01, 0x1F, 0x0D, 0x18, 0x10},
         {{4, 0x21, 0x43}, {4, 0x21, 0xFF}, {40, 0x21, 0x43}, {40, 0x21, 0x88}, {40, 0x21, 0x00}}},
        // Plane 7 set modifies blue with 6 bits: 0x7F is 0x3F, 0x60 is 0x20 widened to 0x82.
        {"ham8_of_7_planes",
         7,
         64,
         {0x3F, 0x7F, 0x21, 0x60},
         {{190, 0x21, 0x43}, {190, 0x21, 0xFF}, {100, 0x21, 0x43}, {100, 0x21, 0x82}}},
        // No control bit at all: base colours only, 16 of them.
        {"ham6_of_4_planes", 4, 16, {0x0, 0xF, 0x9}, {{1, 0x21, 0x43}, {46, 0x21, 0x43}, {28, 0x21, 0x43}}},
        {"ham6_of_3_planes", 3, 16, {0x7, 0x5}, {{22, 0x21, 0x43}, {16, 0x21, 0x43}}},
        {"ham6_of_1_plane", 1, 16, {0x1, 0x0}, {{4, 0x21, 0x43}, {1, 0x21, 0x43}}},
        // A CMAP of other than netpbm's 2^(planes - 2) entries is the display's too.
        {"ham6_of_5_planes_short_cmap", 5, 12, {0x0B, 0x1C}, {{34, 0x21, 0x43}, {34, 0x21, 0xCC}}},
    };
    support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = static_cast<uint32_t>(c.values.size());
        const auto file = form("ILBM", {bmhd(width, 1, c.planes),
                                        {"CMAP", cmap_of(c.entries)},
                                        camg(CAMG_HAM),
                                        {"BODY", planes_body(width, 1, c.planes, c.values)}});
        const auto decoded = decode(file);
        ASSERT_EQ(decoded.error, Error::none);
        std::vector<uint8_t> expected;
        for (const Pixel& p : c.rgb)
            expected.insert(expected.end(), {p[0], p[1], p[2], 255});
        EXPECT_EQ(decoded.image.rgba, expected);
        support::write_bytes(dir / "ham.iff", file);
        const auto ffmpeg = support::reference_ffmpeg(dir / "ham.iff", width, 1);
        ASSERT_TRUE(ffmpeg) << "ffmpeg could not read it";
        EXPECT_EQ(ffmpeg->rgba, expected);
    }
}

// ---- deep pictures of 16 bits a component -------------------------------------------------------------------

TEST(IlbmFamilyDeep, SixteenBitComponentsRoundToEightAndMatchNetpbm)
{
    // Red, green, blue (and alpha) of 16 bits, each component's planes in turn, lowest bit first.
    const std::vector<std::array<uint64_t, 4>> pixels = {
        {0, 0x0080, 0xFFFF, 0xFFFF}, {0x8000, 0x7F7F, 0x0081, 0x1234}, {0xFF7F, 0xFF80, 0x00FF, 0}};
    for (const uint32_t planes : {48u, 64u}) {
        SCOPED_TRACE(planes);
        std::vector<uint64_t> values;
        for (const auto& p : pixels)
            values.push_back(p[0] | p[1] << 16 | p[2] << 32 | (planes == 64 ? p[3] << 48 : 0));
        const auto file =
            form("ILBM", {bmhd(3, 1, planes, planes == 64 ? 4 : 0), {"BODY", planes_body(3, 1, planes, values)}});
        const auto decoded = decode(file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Layout::argb);
        EXPECT_EQ(decoded.picture.depth, planes == 64 ? 32 : 24);
        EXPECT_EQ(decoded.picture.alpha, planes == 64);
        auto round = [](uint64_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); };
        for (uint32_t x = 0; x < pixels.size(); x++)
            EXPECT_EQ(pixel(decoded.image, x, 0),
                      (std::vector<uint8_t>{round(pixels[x][0]), round(pixels[x][1]), round(pixels[x][2]),
                                            planes == 64 ? round(pixels[x][3]) : uint8_t{255}}))
                << x;
        if (planes == 48)
            expect_matches_netpbm(file, {16, 16, 16});
    }
}

// ---- direct colour and CMYK ---------------------------------------------------------------------------------

TEST(IlbmFamilyDirect, ComponentsAreWidenedByRepeatingTheirBits)
{
    // Red 3 bits, green 2, blue 5: 0b101 is 0xB6, 0b01 is 0x55, 0b10011 is 0x9C.
    const uint64_t value = 0b101 | 0b01 << 3 | 0b10011 << 5;
    const auto decoded =
        decode(form("ILBM", {bmhd(1, 1, 10), dcol(3, 2, 5), {"BODY", planes_body(1, 1, 10, {value})}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{0xB6, 0x55, 0x9C, 255}));
}

TEST(IlbmFamilyDirect, CountsThatDoNotMakeThePlanesAreCorrupt)
{
    const auto body = planes_body(1, 1, 10, {0});
    EXPECT_EQ(decode(form("ILBM", {bmhd(1, 1, 10), dcol(3, 3, 5), {"BODY", body}})).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", {bmhd(1, 1, 10), dcol(0, 5, 5), {"BODY", body}})).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", {bmhd(1, 1, 10), {"DCOL", {3, 2}}, {"BODY", body}})).error, Error::corrupt);
}

TEST(IlbmFamilyCmyk, InksGiveTheColoursWhenThereIsNoCmap)
{
    // No ink is white; full black is black whatever else; half cyan and a quarter black.
    const Chunk cmyk{"CMYK", {0, 0, 0, 0, 0x20, 0xFF, 0x40, 0xFF, 0x80, 0, 0xFF, 0x40}};
    const auto body = planes_body(3, 1, 2, {0, 1, 2});
    const auto decoded = decode(form("ILBM", {bmhd(3, 1, 2), cmyk, {"BODY", body}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::planar);
    // (255 - ink) × (255 - black) / 255, rounded: 127 × 191 / 255 = 95.1, 255 × 191 / 255 = 191.
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 95, 191, 0, 255}));
    // A CMAP wins over the inks.
    const auto both = decode(form("ILBM", {bmhd(3, 1, 2), cmyk, {"CMAP", {1, 2, 3}}, {"BODY", body}}));
    ASSERT_EQ(both.error, Error::none);
    EXPECT_EQ(pixel(both.image, 0, 0), (std::vector<uint8_t>{1, 2, 3, 255}));
}

// ---- palettes that change by row ------------------------------------------------------------------------

// Two planes, 4 pixels a row, 3 rows, every row the indices 0, 1, 2, 3; base colours 0x11, 0x22, 0x33,
// 0x44 grey.
std::vector<Chunk> changing(const Chunk& changes, uint32_t planes = 2, uint32_t mode = 0)
{
    std::vector<uint64_t> values;
    for (uint32_t y = 0; y < 3; y++)
        values.insert(values.end(), {0, 1, 2, 3});
    std::vector<Chunk> chunks{bmhd(4, 3, planes),
                              {"CMAP", {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44}}};
    if (mode != 0)
        chunks.push_back(camg(mode));
    chunks.push_back(changes);
    chunks.push_back({"BODY", planes_body(4, 3, planes, values)});
    return chunks;
}

// The red of each pixel, row by row.
std::vector<uint8_t> reds(const support::Image& image)
{
    std::vector<uint8_t> red;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        red.push_back(image.rgba[i]);
    return red;
}

TEST(IlbmFamilyPchg, ChangesApplyFromTheirRowOnPlainOrHuffmanPacked)
{
    // Row 1 sets register 1 to 0xF00 and register 2 to 0x0A0; row 2 sets register 1 to 0x800. A line
    // above the picture (start line -1) sets register 3 before the first row.
    for (const bool huffman : {false, true})
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(huffman ? "huffman " : "plain ") + (big ? "big" : "small"));
            Pchg changes;
            changes.big = big;
            changes.huffman = huffman;
            changes.start_line = -1;
            changes.line_count = 4;
            auto colour = [big](uint32_t rgb12) {
                return big ? 0xFF000000u | (rgb12 >> 8 & 0xF) * 17 << 16 | (rgb12 >> 4 & 0xF) * 17 << 8 |
                                 (rgb12 & 0xF) * 17
                           : rgb12;
            };
            changes.lines = {
                {0, {{3, colour(0x00F)}}}, {2, {{1, colour(0xF00)}, {2, colour(0x0A0)}}}, {3, {{1, colour(0x800)}}}};
            const auto decoded = decode(form("ILBM", changing(pchg(changes))));
            ASSERT_EQ(decoded.error, Error::none);
            EXPECT_EQ(decoded.picture.layout, Layout::argb);
            EXPECT_EQ(decoded.picture.depth, 24);
            EXPECT_EQ(reds(decoded.image),
                      (std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0x11, 0xFF, 0, 0, 0x11, 0x88, 0, 0}));
            EXPECT_EQ(pixel(decoded.image, 2, 1), (std::vector<uint8_t>{0, 0xAA, 0, 255}));
            EXPECT_EQ(pixel(decoded.image, 3, 0), (std::vector<uint8_t>{0, 0, 0xFF, 255}));
        }
}

TEST(IlbmFamilyPchg, SmallChangesReachTheSecondBankAndBigOnesCarryAlpha)
{
    // Five planes: register 17 is in the second bank of small changes.
    Pchg small;
    small.line_count = 1;
    small.lines = {{0, {{17, 0x0F0}}}};
    std::vector<Chunk> chunks = changing(pchg(small), 5);
    chunks.back() = {"BODY", planes_body(4, 3, 5, {17, 17, 17, 17, 0, 0, 0, 0, 0, 0, 0, 0})};
    const auto second_bank = decode(form("ILBM", chunks));
    ASSERT_EQ(second_bank.error, Error::none);
    EXPECT_EQ(pixel(second_bank.image, 0, 0), (std::vector<uint8_t>{0, 0xFF, 0, 255}));

    Pchg big;
    big.big = true;
    big.alpha = true;
    big.line_count = 2;
    big.lines = {{1, {{2, 0x80123456}}}};
    const auto with_alpha = decode(form("ILBM", changing(pchg(big))));
    ASSERT_EQ(with_alpha.error, Error::none);
    EXPECT_EQ(with_alpha.picture.depth, 32);
    EXPECT_TRUE(with_alpha.picture.alpha);
    EXPECT_EQ(pixel(with_alpha.image, 2, 0), (std::vector<uint8_t>{0x33, 0x33, 0x33, 255}));
    EXPECT_EQ(pixel(with_alpha.image, 2, 1), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x80}));
}

TEST(IlbmFamilyPchg, ChangesAlsoDriveHamAndExtraHalfBrite)
{
    // HAM with 4 planes: base colours 0..3; every pixel is base colour 1, which row 1 changes.
    Pchg changes;
    changes.line_count = 2;
    changes.lines = {{1, {{1, 0x246}}}};
    std::vector<Chunk> ham = changing(pchg(changes), 4, CAMG_HAM);
    ham.back() = {"BODY", planes_body(4, 3, 4, std::vector<uint64_t>(12, 1))};
    const auto decoded = decode(form("ILBM", ham));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(pixel(decoded.image, 3, 0), (std::vector<uint8_t>{0x22, 0x22, 0x22, 255}));
    EXPECT_EQ(pixel(decoded.image, 3, 2), (std::vector<uint8_t>{0x22, 0x44, 0x66, 255}));

    // EHB: register 33 follows register 1 at half its brightness.
    std::vector<Chunk> ehb = changing(pchg(changes), 6, CAMG_EHB);
    ehb.back() = {"BODY", planes_body(4, 3, 6, std::vector<uint64_t>(12, 33))};
    const auto halved = decode(form("ILBM", ehb));
    ASSERT_EQ(halved.error, Error::none);
    EXPECT_EQ(pixel(halved.image, 0, 0), (std::vector<uint8_t>{0x11, 0x11, 0x11, 255}));
    EXPECT_EQ(pixel(halved.image, 0, 1), (std::vector<uint8_t>{0x11, 0x22, 0x33, 255}));
}

TEST(IlbmFamilyPchg, ChangesMatchNetpbm)
{
    for (const bool big : {false, true})
        for (const bool huffman : {false, true}) {
            Pchg changes;
            changes.big = big;
            changes.huffman = huffman;
            changes.line_count = 3;
            changes.lines = {{1, {{1, big ? 0x00C08040u : 0xC84u}, {3, big ? 0x00102030u : 0x123u}}},
                             {2, {{0, 0x0F0}}}};
            expect_matches_netpbm(form("ILBM", changing(pchg(changes))), {8, 8, 8});
        }
}

TEST(IlbmFamilyPchg, ChangesPastThePictureOrThePaletteAreCorrupt)
{
    struct Case {
        const char* name;
        Pchg changes;
        Error error;
    };
    auto pchg_of = [](bool big, int16_t start, uint16_t count, std::vector<LineChanges> lines) {
        Pchg changes;
        changes.big = big;
        changes.start_line = start;
        changes.line_count = count;
        changes.lines = std::move(lines);
        return changes;
    };
    const Case cases[] = {
        {"line_past_the_picture", pchg_of(false, 1, 3, {{2, {{1, 0xFFF}}}}), Error::corrupt},
        {"register_past_the_palette", pchg_of(false, 0, 1, {{0, {{4, 0xFFF}}}}), Error::corrupt},
        {"big_register_past_the_palette", pchg_of(true, 0, 1, {{0, {{300, 0xFFF}}}}), Error::corrupt},
        {"mask_past_the_picture_without_changes", pchg_of(false, 0, 40, {{2, {{1, 0xFFF}}}}), Error::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(form("ILBM", changing(pchg(c.changes)))).error, c.error);
    }

    Pchg changes = pchg_of(false, 0, 2, {{1, {{1, 0xFFF}, {2, 0xFFF}}}});
    Chunk good = pchg(changes);
    struct Damage {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        Error error;
    };
    const Damage damages[] = {
        {"unknown_compression", 0, {0, 2}, Error::unsupported},
        {"neither_kind_of_change", 2, {0, 0}, Error::unsupported},
        {"both_kinds_of_change", 2, {0, 3}, Error::unsupported},
        {"count_runs_past_the_chunk", 24, {3}, Error::corrupt},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Chunk bad = good;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.data.begin() + static_cast<long>(d.at));
        EXPECT_EQ(decode(form("ILBM", changing(bad))).error, d.error);
    }
    Chunk cut = good;
    cut.data.resize(22);  // the line mask cut short
    EXPECT_EQ(decode(form("ILBM", changing(cut))).error, Error::corrupt);
}

TEST(IlbmFamilyPchg, HuffmanDataThatRunsOutOrLeavesItsTreeIsCorrupt)
{
    Pchg changes;
    changes.huffman = true;
    changes.line_count = 2;
    changes.lines = {{1, {{1, 0xFFF}}}};
    const Chunk good = pchg(changes);
    ASSERT_EQ(decode(form("ILBM", changing(good))).error, Error::none);
    // More unpacked bytes than the bits can give.
    Chunk long_claim = good;
    long_claim.data[24] = 0x7F;
    EXPECT_EQ(decode(form("ILBM", changing(long_claim))).error, Error::corrupt);
    // Every node points before the tree, so every code leaves it.
    Chunk bad_tree = good;
    const uint32_t tree_bytes = uint32_t{good.data[22]} << 8 | good.data[23];
    for (uint32_t k = 0; k < tree_bytes; k += 2) {
        bad_tree.data[28 + k] = 0x80;
        bad_tree.data[28 + k + 1] = 0x00;
    }
    EXPECT_EQ(decode(form("ILBM", changing(bad_tree))).error, Error::corrupt);
    // No tree at all.
    Chunk no_tree = good;
    std::fill(no_tree.data.begin() + 20, no_tree.data.begin() + 24, 0);
    EXPECT_EQ(decode(form("ILBM", changing(no_tree))).error, Error::corrupt);
}

// ---- SHAM, CTBL, BEAM ---------------------------------------------------------------------------------------

TEST(IlbmFamilyTables, EachRowTakesItsOwnSixteenColours)
{
    std::vector<std::vector<uint16_t>> rows(3, std::vector<uint16_t>(16, 0));
    rows[0][1] = 0xF00;
    rows[1][1] = 0x0F0;
    rows[2][1] = 0x00F;
    rows[2][3] = 0x888;
    for (const char* id : {"SHAM", "CTBL", "BEAM"}) {
        SCOPED_TRACE(id);
        const auto decoded = decode(form("ILBM", changing(colour_table(id, rows), 4)));
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Layout::argb);
        EXPECT_EQ(pixel(decoded.image, 1, 0), (std::vector<uint8_t>{0xFF, 0, 0, 255}));
        EXPECT_EQ(pixel(decoded.image, 1, 1), (std::vector<uint8_t>{0, 0xFF, 0, 255}));
        EXPECT_EQ(pixel(decoded.image, 1, 2), (std::vector<uint8_t>{0, 0, 0xFF, 255}));
        EXPECT_EQ(pixel(decoded.image, 3, 2), (std::vector<uint8_t>{0x88, 0x88, 0x88, 255}));
        // The table's colours replace the CMAP's.
        EXPECT_EQ(pixel(decoded.image, 2, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
    }
}

TEST(IlbmFamilyTables, ATableOfOneColourARegisterFitsASmallPalette)
{
    // Two planes, four registers: a BEAM of exactly four colours a row for each of the three rows.
    const std::vector<std::vector<uint16_t>> rows = {
        {0x100, 0x200, 0x300, 0x400}, {0x500, 0x600, 0x700, 0x800}, {0x900, 0xA00, 0xB00, 0xC00}};
    const auto decoded = decode(form("ILBM", changing(colour_table("BEAM", rows))));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(reds(decoded.image),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}));
}

TEST(IlbmFamilyTables, ShamDrivesHamAndAnInterlacedPictureSharesAPaletteByPairs)
{
    // HAM6, every pixel base colour 1; the SHAM gives two palettes for a 3-row interlaced picture.
    std::vector<std::vector<uint16_t>> rows(2, std::vector<uint16_t>(16, 0));
    rows[0][1] = 0xF00;
    rows[1][1] = 0x0F0;
    std::vector<Chunk> chunks = changing(colour_table("SHAM", rows), 6, CAMG_HAM | CAMG_LACE);
    chunks.back() = {"BODY", planes_body(4, 3, 6, std::vector<uint64_t>(12, 1))};
    const auto decoded = decode(form("ILBM", chunks));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(reds(decoded.image), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(IlbmFamilyTables, TablesThatDoNotFitThePictureAreCorrupt)
{
    const std::vector<std::vector<uint16_t>> four_rows(4, std::vector<uint16_t>(16, 0));
    EXPECT_EQ(decode(form("ILBM", changing(colour_table("CTBL", four_rows), 4))).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", changing(colour_table("SHAM", four_rows), 4))).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", changing({"BEAM", std::vector<uint8_t>(33)}, 4))).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", changing({"SHAM", {0}}, 4))).error, Error::corrupt);
    // Fewer rows than the picture: the last palette stays.
    const std::vector<std::vector<uint16_t>> one_row(1, std::vector<uint16_t>(16, 0xFFF));
    const auto short_table = decode(form("ILBM", changing(colour_table("CTBL", one_row), 4)));
    ASSERT_EQ(short_table.error, Error::none);
    EXPECT_EQ(pixel(short_table.image, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 255}));
}

// ---- bounds and malformed files -----------------------------------------------------------------------------

TEST(IlbmFamilyLimits, DeepRowsTheFileCannotCarryAreTooLarge)
{
    EXPECT_EQ(decode(form("ILBM", {bmhd(4000, 4000, 64, 0, 1), {"BODY", {0x81, 0}}})).error, Error::too_large);
    EXPECT_EQ(decode(form("ILBM", {bmhd(4000, 4000, 16, 0, 0), {"BODY", {0, 0}}})).error, Error::too_large);
    EXPECT_EQ(decode(form("ILBM", {bmhd(4000, 4000, 12), camg(CAMG_HAM), {"BODY", {0, 0}}})).error, Error::too_large);
}

TEST(IlbmFamilyMalformed, SweepSurvives)
{
    support::TempDir dir;
    Pchg huffman;
    huffman.huffman = true;
    huffman.start_line = -1;
    huffman.line_count = 3;
    huffman.lines = {{0, {{3, 0x00F}}}, {2, {{1, 0xF00}, {2, 0x0A0}}}};
    Pchg big;
    big.big = true;
    big.alpha = true;
    big.line_count = 3;
    big.lines = {{1, {{1, 0x80123456}}}, {2, {{3, 0x00FFFFFF}}}};
    const std::vector<std::vector<uint16_t>> rows(2, std::vector<uint16_t>(16, 0x123));
    const std::vector<std::vector<uint8_t>> files = {
        form("ILBM", changing(pchg(huffman))),
        form("ILBM", changing(pchg(big))),
        form("ILBM", changing(colour_table("SHAM", rows), 6, CAMG_HAM | CAMG_LACE)),
        form("ILBM", changing(colour_table("CTBL", rows), 4)),
        form("ILBM",
             changing(colour_table("BEAM", {{0x123, 0x456, 0x789, 0xABC}, {0xDEF, 0, 0xFFF, 1}, {2, 3, 4, 5}}), 2)),
        form("ILBM", {bmhd(3, 2, 14),
                      {"CMAP", {1, 2, 3, 4, 5, 6}},
                      camg(CAMG_HAM),
                      {"BODY", planes_body(3, 2, 14, {1, 0x1FFF, 0x2ABC, 0x3001, 0, 0x3FFF})}}),
        form("ILBM", {bmhd(2, 1, 64, 4), {"BODY", planes_body(2, 1, 64, {0x123456789ABCDEF0, 0xFFFF00000001FFFF})}}),
        ppmtoilbm(dir, 9, 2, {"-hamforce", "-hamplanes", "10"}),
        ppmtoilbm(dir, 9, 2, {"-dcforce", "-dcbits", "3", "4", "5"}),
        ppmtoilbm(dir, 9, 2, {"-fixplanes", "12"}),
        form("ILBM", {bmhd(2, 1, 48), {"BODY", planes_body(2, 1, 48, {0x123456789ABC, 0xFFFF00000001})}}),
        form(
            "ILBM",
            {bmhd(3, 1, 2), {"CMYK", {0, 0, 0, 0, 0x20, 0xFF, 0x40, 0xFF}}, {"BODY", planes_body(3, 1, 2, {0, 1, 2})}}),
    };
    for (size_t i = 0; i < files.size(); i++) {
        ASSERT_FALSE(files[i].empty()) << i;
        ASSERT_EQ(decode(files[i]).error, Error::none) << i;
        EXPECT_EQ(support::sweep_malformed(files[i]), "") << "file " << i << " of " << files[i].size() << " bytes";
    }
}

}  // namespace

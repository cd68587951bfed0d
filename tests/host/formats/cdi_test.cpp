/*
 * Feeds small CD-i IMAG files to the decoder and checks the format name, the error and the exact
 * RGBA pixels that come back. The bytes come from hex dumps written out whole, from pictures
 * described field by field and serialised by support::imag_file, or from bare chunk lists where
 * the layout itself is under test. Files that must show go through expect_pixels, while the
 * refusal table compares error codes itself. The hex examples also feed the allocation and
 * malformed-file sweeps, so an entry added there is covered by all three tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/allocation_sweep.h"
#include "support/iff_beyond_writer.h"
#include "support/support.h"

namespace {

using host::Error;

using Pixels = std::vector<std::array<uint8_t, 4>>;

// `pixels` runs left to right, top row first, and is copied as it stands. Its count must be width
// x height, as nothing here checks it.
support::Image image_of(uint32_t width, uint32_t height, const Pixels& pixels)
{
    support::Image image{width, height, {}};
    for (const auto& p : pixels)
        image.rgba.insert(image.rgba.end(), p.begin(), p.end());
    return image;
}

constexpr std::array<uint8_t, 4> BLACK{0, 0, 0, 255}, RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255};

// The palette of four the worked examples share: black, red, green, blue.
const std::vector<support::ImagPalette> P4{{0, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}}};

// The five worked examples of the form's description, byte for byte, with the pixels it gives for them.
struct Example {
    std::string name;
    std::string hex;
    uint32_t width, height;
    Pixels pixels;
};

// IHDR holds width, line size in bytes, height, model and depth as big-endian 16-bit values, then
// a start kind and a Y, U, V start. In clut4_odd_width a row takes 4 bytes: 12 30 gives indices 1,
// 2, 3 and the rest is padding. In rl7_runs, 81 03 is index 1 three times, 02 and 03 are single
// pixels, and 82 00 is index 2 up to the row's end. That IDAT has 7 bytes; the pad byte after it
// counts in FORM's size, not in IDAT's.
const std::vector<Example> WORKED_EXAMPLES{
    {"clut4_odd_width",
     R"(
46 4f 52 4d 00 00 00 42 49 4d 41 47 49 48 44 52
00 00 00 0e 00 03 00 04 00 02 00 06 00 04 00 00
00 00 50 4c 54 45 00 00 00 10 00 00 00 04 00 00
00 ff 00 00 00 ff 00 00 00 ff 49 44 41 54 00 00
00 08 12 30 00 00 30 10 00 00)",
     3,
     2,
     {RED, GREEN, BLUE, BLUE, BLACK, RED}},
    {"clut8_palette_at_entry_2",
     R"(
46 4f 52 4d 00 00 00 3c 49 4d 41 47 49 48 44 52
00 00 00 0e 00 02 00 04 00 02 00 04 00 08 00 00
00 00 50 4c 54 45 00 00 00 0a 00 02 00 02 80 80
80 ff ff 00 49 44 41 54 00 00 00 08 02 03 00 00
03 00 00 00)",
     2,
     2,
     {{128, 128, 128, 255}, {255, 255, 0, 255}, {255, 255, 0, 255}, BLACK}},
    {"rl7_runs",
     R"(
46 4f 52 4d 00 00 00 42 49 4d 41 47 49 48 44 52
00 00 00 0e 00 05 00 05 00 02 00 08 00 08 00 00
00 00 50 4c 54 45 00 00 00 10 00 00 00 04 00 00
00 ff 00 00 00 ff 00 00 00 ff 49 44 41 54 00 00
00 07 81 03 02 03 00 82 00 00)",
     5,
     2,
     {RED, RED, RED, GREEN, BLUE, BLACK, GREEN, GREEN, GREEN, GREEN}},
    {"dyuv_one_start",
     R"(
46 4f 52 4d 00 00 00 26 49 4d 41 47 49 48 44 52
00 00 00 0e 00 04 00 04 00 01 00 03 00 08 00 10
80 80 49 44 41 54 00 00 00 04 07 07 30 d0)",
     4,
     1,
     {{95, 95, 95, 255}, {174, 174, 174, 255}, {162, 177, 190, 255}, {162, 177, 190, 255}}},
    {"dyuv_start_per_row_after_idat_wrapping",
     R"(
46 4f 52 4d 00 00 00 38 49 4d 41 47 49 48 44 52
00 00 00 0e 00 02 00 04 00 02 00 03 00 08 01 10
80 80 49 44 41 54 00 00 00 08 03 00 00 00 00 0f
00 00 59 55 56 53 00 00 00 06 fa 80 80 10 80 c8)",
     2,
     2,
     {{3, 3, 3, 255}, {3, 3, 3, 255}, {115, 0, 16, 255}, {114, 0, 15, 255}}},
};

void expect_pixels(const std::vector<uint8_t>& bytes, const support::Image& expected)
{
    const auto decoded = support::decode_bytes(bytes);
    // Leaves only this helper on a refusal, so the caller's loop still runs its remaining cases.
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "CD-i IMAG");
    EXPECT_EQ(decoded.image, expected) << support::first_difference(decoded.image, expected);
}

TEST(CdiImagReader, WorkedExamplesGiveTheirPixels)
{
    for (const Example& example : WORKED_EXAMPLES) {
        SCOPED_TRACE(example.name);
        // In the delta-YUV examples each low nibble steps Y, and the high nibbles of a pair step
        // U, then V. In dyuv_one_start nibble 7 adds 79, so Y goes 16, 95, 174; then 3 adds 9 to U
        // and d takes 9 from V, which tints the last two pixels. Sums wrap at 8 bits: in the
        // wrapping example 250 + 9 gives 3, and its second row starts afresh from its own YUVS
        // entry.
        expect_pixels(support::from_hex(example.hex), image_of(example.width, example.height, example.pixels));
    }
}

// The description's spot values of its colour conversion, each the start of a delta-YUV row whose deltas
// are all 0.
TEST(CdiImagReader, DeltaYuvConvertsAsTheSpotValues)
{
    struct Spot {
        std::array<uint8_t, 3> yuv;
        std::array<uint8_t, 4> rgba;
    };
    // The last two spots lie outside the usual video range, so red and blue are held at 0 and at
    // 255 instead of wrapping as the deltas do.
    for (const Spot& spot : {Spot{{16, 128, 128}, {16, 16, 16, 255}}, Spot{{235, 128, 128}, {235, 235, 235, 255}},
                             Spot{{81, 90, 240}, {235, 16, 15, 255}}, Spot{{145, 54, 34}, {16, 236, 17, 255}},
                             Spot{{41, 240, 110}, {16, 16, 235, 255}}, Spot{{210, 16, 146}, {235, 235, 16, 255}},
                             Spot{{0, 0, 0}, {0, 132, 0, 255}}, Spot{{255, 255, 255}, {255, 124, 255, 255}}}) {
        SCOPED_TRACE(testing::Message() << int{spot.yuv[0]} << ", " << int{spot.yuv[1]} << ", " << int{spot.yuv[2]});
        // The fields are positional: width, line size, height, model, depth, start kind, start,
        // palettes, IDAT. The two zero bytes make one pair, so both pixels keep the start colour.
        const support::ImagPicture picture{2, 2, 1, 3, 8, 0, spot.yuv, {}, {0, 0}};
        expect_pixels(support::imag_file(picture), image_of(2, 1, {spot.rgba, spot.rgba}));
    }
}

// What no worked example shows, from the writer, with the pixels worked out by hand.
TEST(CdiImagReader, EveryModelAndRule)
{
    // The second palette begins at entry 1 and replaces green there, so index 1 must come out
    // blue.
    const std::vector<support::ImagPalette> two_palettes{{0, {255, 0, 0, 0, 255, 0}}, {1, {0, 0, 255}}};
    struct Case {
        std::string name;
        support::ImagPicture picture;
        Pixels pixels;
    };
    // In the rl7 case 81 05 asks for five reds in a row of three: two are dropped, not carried
    // into the second row, and the final 0x55 is never needed. In dyuv_start_per_row_without_yuvs
    // both rows start from the header's Y of 0 and reach 79; a Y carried over would give 158 in
    // the second. In the unknown-kind case the YUVS start of 250 must have no effect, so the
    // header's 16 shows.
    const std::vector<Case> cases{
        {"clut7_top_bit_masked", {2, 4, 1, 5, 8, 0, {}, P4, {0x81, 0x83, 0xFF, 0xFF}}, {RED, BLUE}},
        {"clut8_undefined_entry_black", {2, 2, 1, 4, 8, 0, {}, P4, {200, 2}}, {BLACK, GREEN}},
        {"later_palette_loads_over_earlier", {2, 2, 1, 4, 8, 0, {}, two_palettes, {0, 1}}, {RED, BLUE}},
        {"rl7_excess_repeats_dropped_at_the_row_end",
         {3, 0, 2, 8, 8, 0, {}, P4, {0x81, 0x05, 0x82, 0x01, 0x03, 0x80, 0x00, 0x55}},
         {RED, RED, RED, GREEN, BLUE, BLACK}},
        {"dyuv_odd_width",
         {3, 4, 1, 3, 8, 0, {16, 128, 128}, {}, {0x07, 0x07, 0x00, 0x07}},
         {{95, 95, 95, 255}, {174, 174, 174, 255}, {174, 174, 174, 255}}},
        {"dyuv_start_per_row_without_yuvs",
         {2, 2, 2, 3, 8, 1, {0, 128, 128}, {}, {0x07, 0x00, 0x07, 0x00}},
         {{79, 79, 79, 255}, {79, 79, 79, 255}, {79, 79, 79, 255}, {79, 79, 79, 255}}},
        {"dyuv_unknown_kind_as_one_start",
         {2, 2, 1, 3, 8, 2, {16, 128, 128}, {}, {0x00, 0x00}, {250, 128, 128}},
         {{16, 16, 16, 255}, {16, 16, 16, 255}}},
        {"rgb888_padded",
         {2, 8, 1, 1, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
         {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"idat_longer_than_needed", {1, 1, 1, 4, 8, 0, {}, P4, {3, 9, 9, 9}}, {BLUE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_pixels(support::imag_file(c.picture), image_of(c.picture.width, c.picture.height, c.pixels));
    }
}

// Of two IHDRs or IDATs the first is read; IPAR's colours are not applied, and USER is passed by.
TEST(CdiImagReader, TheFirstChunkOfAnIdIsReadAndOthersPassedBy)
{
    const std::vector<uint8_t> clut8{0, 1, 0, 1, 0, 1, 0, 4, 0, 8};
    std::vector<uint8_t> ipar(22, 0);
    ipar[16] = 0xFF;  // a transparent colour of red: not applied
    // The second IHDR would make the picture 2 x 2 and the second IDAT would pick green, so a
    // single red pixel shows that neither replaced the first.
    const auto file = support::iff_group("FORM", "IMAG",
                                         {{"IHDR", clut8},
                                          {"IPAR", ipar},
                                          {"PLTE", {0, 0, 0, 2, 255, 0, 0, 0, 255, 0}},
                                          {"USER", {'h', 'i', 0}},
                                          {"IDAT", {0}},
                                          {"IHDR", {0, 2, 0, 2, 0, 2, 0, 4, 0, 8}},
                                          {"IDAT", {1, 1, 1, 1}}},
                                         2);
    expect_pixels(file, image_of(1, 1, {RED}));
}

// What breaks the form is corrupt; what it leaves undefined is unsupported.
TEST(CdiImagReader, RefusalsAsTheFormSaysThem)
{
    // IDAT is exactly 4 x 2 = 8 bytes, so idat_short is reached by dropping one byte, even though
    // that byte is only row padding.
    const support::ImagPicture clut8{2, 4, 2, 4, 8, 0, {}, P4, {0, 1, 0, 0, 2, 3, 0, 0}};
    // Two rows with a start each need 6 bytes of YUVS, and this has 3. A short YUVS is refused,
    // whereas an absent one falls back on the header's start.
    const support::ImagPicture dyuv{2, 2, 2, 3, 8, 1, {16, 128, 128}, {}, {0, 0, 0, 0}, {1, 2, 3}};
    // 81 00 fills the first row; 82 then announces a run whose count byte is not there.
    const support::ImagPicture rl7{3, 0, 2, 8, 8, 0, {}, P4, {0x81, 0x00, 0x82}};
    // The picture is taken by value, so each change works on its own copy and the base pictures
    // stay as declared for the later cases.
    auto with = [](support::ImagPicture picture, auto change) {
        change(picture);
        return support::imag_file(picture);
    };
    auto model = [&](uint16_t m, uint16_t depth) {
        return with(clut8, [&](auto& p) {
            p.model = m;
            p.depth = depth;
        });
    };
    // A 1 x 1 picture of the model from bare chunks: IHDR of `bytes` bytes, then `rest`.
    auto bare = [](size_t bytes, uint16_t m, std::vector<support::IffChunk> rest) {
        // All 14 bytes are laid out, then cut to the length under test. Only the low byte of the
        // model is written, so `m` must stay below 256.
        std::vector<uint8_t> ihdr{0, 1, 0, 2, 0, 1, 0, static_cast<uint8_t>(m), 0, 8, 0, 16, 128, 128};
        ihdr.resize(bytes);
        rest.insert(rest.begin(), {"IHDR", ihdr});
        return support::iff_group("FORM", "IMAG", rest, 2);
    };
    const support::IffChunk plte{"PLTE", {0, 0, 0, 1, 1, 2, 3}};
    const support::IffChunk idat{"IDAT", {0, 0}};
    auto cut = support::imag_file(clut8);
    // The lengths inside the file are left alone, so they now claim one byte more than there is.
    cut.resize(cut.size() - 1);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        Error error;
    };
    // The Error::none rows are the accepted neighbours of refusals. Ten bytes of IHDR do for
    // clut8, while nine cut the depth in half; delta YUV needs all fourteen, as its start is in
    // the last three.
    const std::vector<Case> cases{
        {"no_model", model(0, 8), Error::unsupported},
        {"rgb555", model(2, 16), Error::unsupported},
        {"clut3", model(7, 3), Error::unsupported},
        {"rl3", model(9, 3), Error::unsupported},
        {"palette_only", model(10, 8), Error::unsupported},
        {"model_past_10", model(11, 8), Error::unsupported},
        {"depth_not_the_models", model(4, 7), Error::unsupported},
        {"palette_model_without_plte", with(clut8, [](auto& p) { p.palettes.clear(); }), Error::unsupported},
        {"header_after_the_palette_read",
         support::iff_group("FORM", "IMAG", {plte, {"IHDR", {0, 1, 0, 2, 0, 1, 0, 4, 0, 8}}, idat}, 2), Error::none},
        {"no_ihdr", support::iff_group("FORM", "IMAG", {plte, idat}, 2), Error::corrupt},
        {"ihdr_of_9_bytes", bare(9, 4, {plte, idat}), Error::corrupt},
        {"ihdr_of_10_bytes_clut8", bare(10, 4, {plte, idat}), Error::none},
        {"ihdr_of_13_bytes_dyuv", bare(13, 3, {idat}), Error::corrupt},
        {"ihdr_of_14_bytes_dyuv", bare(14, 3, {idat}), Error::none},
        {"width_0", with(clut8, [](auto& p) { p.width = 0; }), Error::corrupt},
        {"height_0", with(clut8, [](auto& p) { p.height = 0; }), Error::corrupt},
        {"chunk_past_the_file", cut, Error::corrupt},
        {"line_size_short_of_a_row", with(clut8, [](auto& p) { p.line_size = 1; }), Error::corrupt},
        {"idat_short", with(clut8, [](auto& p) { p.idat.resize(7); }), Error::corrupt},
        {"no_idat", bare(14, 4, {plte}), Error::corrupt},
        {"rl7_ends_before_its_count", support::imag_file(rl7), Error::corrupt},
        {"rl7_ends_before_the_last_row",
         with(rl7,
              [](auto& p) {
                  // The second row gets one pixel of its three before the data ends.
                  p.idat = {0x81, 0x00, 0x01};
              }),
         Error::corrupt},
        {"plte_under_4_bytes", bare(14, 4, {{"PLTE", {0, 0, 0}}, idat}), Error::corrupt},
        {"plte_short_of_its_count", bare(14, 4, {{"PLTE", {0, 0, 0, 2, 1, 2, 3}}, idat}), Error::corrupt},
        {"plte_of_no_colours", bare(14, 4, {{"PLTE", {0, 0, 0, 0}}, idat}), Error::none},
        {"plte_offset_past_256",
         with(clut8,
              [](auto& p) {
                  // Two colours from entry 255 would reach entry 256, one past the table's last.
                  p.palettes.push_back({255, {1, 2, 3, 4, 5, 6}});
              }),
         Error::corrupt},
        {"yuvs_short_of_its_rows", support::imag_file(dyuv), Error::corrupt},
        // 65535 x 4000 pixels, within the pixel cap, of a file of a few bytes.
        {"clut8_past_the_file",
         with(clut8,
              [](auto& p) {
                  p.width = 65535;
                  // Widened along with the width; left at 4, the line would be short of a row and
                  // the file corrupt for that reason instead.
                  p.line_size = 65535;
                  p.height = 4000;
              }),
         Error::too_large},
        {"rl7_past_the_file",
         with(rl7,
              [](auto& p) {
                  // Even with one two-byte run to a row, 16000 rows need 32000 bytes. The smaller
                  // pictures above with data missing are corrupt; at this size the answer is
                  // too_large.
                  p.width = 16000;
                  p.height = 16000;
              }),
         Error::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = support::decode_bytes(c.bytes);
        // The format must be named for refused files too, so a refusal has to come from this
        // reader and not from the file going unrecognised.
        EXPECT_STREQ(decoded.format, "CD-i IMAG");
        EXPECT_EQ(decoded.error, c.error);
    }
}

TEST(CdiImagReader, EveryAllocationFailsCleanly)
{
    for (const Example& example : WORKED_EXAMPLES) {
        SCOPED_TRACE(example.name);
        const auto sweep = support::sweep_allocation_faults(support::from_hex(example.hex));
        EXPECT_EQ(sweep.fault, "");
        // Without this, a sweep that met no allocation at all would also report no fault and pass.
        EXPECT_GE(sweep.allocations, 1u);
    }
}

TEST(CdiImagReader, MalformedFilesFailCleanly)
{
    for (const Example& example : WORKED_EXAMPLES) {
        SCOPED_TRACE(example.name);
        // An empty string means no finding; otherwise the returned text is printed under the
        // example's name.
        EXPECT_EQ(support::sweep_malformed(support::from_hex(example.hex)), "");
    }
}

}  // namespace

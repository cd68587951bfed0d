// The planar path: layout, the BitMap and its colours, one row at a time through the pixel rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string_view>

#include "extract/extract.h"
#include "kalvory.h"
#include "support/checks.h"

using namespace scripted;

namespace {

// Blue alone (255 - i) differs for every index up to 255, so a pixel that took the wrong entry
// shows a wrong colour. Entry 5, for instance, is red 16, green 27, blue 250.
std::vector<ColorRegister> palette(uint32_t count)
{
    std::vector<ColorRegister> colours(count);
    for (uint32_t i = 0; i < count; i++)
        colours[i] = ColorRegister{uint8_t(i * 3 + 1), uint8_t(i * 5 + 2), uint8_t(255 - i)};
    return colours;
}

// Lays a size, a BitMap and a colour table over the ready-made planar scenario. The table holds
// exactly as many entries as the count states; tests that need the two to differ overwrite
// colour_count afterwards.
Scenario planar(uint16_t width, uint16_t height, BitMapAnswer bitmap, uint32_t colours)
{
    Scenario scenario = planar_scenario();
    scenario.header->bmh_Width = width;
    scenario.header->bmh_Height = height;
    scenario.bitmap = std::move(bitmap);
    scenario.colours = palette(colours);
    scenario.colour_count = colours;
    return scenario;
}

// Takes the first ENDHDR line as the end of the header. The header precedes the pixels, so pixel
// bytes that happen to spell the marker cannot be mistaken for it. A run that left no out.pam ends
// the test with the exception from at().
std::vector<uint8_t> raster(const scripted::Run& run)
{
    const auto& file = run.files.at("out.pam");
    constexpr std::string_view marker = "ENDHDR\n";
    auto end = std::search(file.begin(), file.end(), marker.begin(), marker.end());
    EXPECT_NE(end, file.end());
    return {end + static_cast<std::ptrdiff_t>(marker.size()), file.end()};
}

// Rows follow each other without padding, four bytes to a pixel: pixel (10, 1) of a raster 16 wide
// starts at byte (16 + 10) * 4 = 104. Bounds are not checked here, so the width must be the
// raster's own.
std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y)
{
    size_t at = (size_t{y} * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// The output expected for a pixel of this index. A palette of index + 1 entries is enough, because
// an entry's colour depends on its position and not on the size of the table.
std::array<uint8_t, 4> entry(uint32_t index, uint8_t alpha = 255)
{
    ColorRegister c = palette(index + 1)[index];
    return {c.red, c.green, c.blue, alpha};
}

// The BitMap has three bytes per row where 16 pixels need two. Row 1 therefore starts at offset 3
// and its byte 1 is offset 4, where the 0x20 stands; a stride worked out from the width would look
// at offset 3 and find nothing set.
TEST(PlanarPixels, DepthThreeExample)
{
    // Pixel 10 of row 1 is byte 1 of the row at bit 5: planes 0 and 2 set, plane 1 clear, so index 5.
    BitMapAnswer bitmap{3, 2, 3, {{0, 0, 0, 0, 0x20, 0}, {}, {0, 0, 0, 0, 0x20, 0}}, {}};
    struct Case {
        uint32_t count;
        uint8_t masking;
        std::array<uint8_t, 4> expected;
    };
    // With a count of 4, index 5 is out of range and becomes 0. The transparent colour is compared
    // after that step, so under masking the pixel comes out as entry 0 with alpha 0. With a count
    // of 8 the index stands, differs from the transparent colour 0 and stays opaque.
    const std::vector<Case> cases = {
        {8, mskNone, entry(5)},
        {4, mskNone, entry(0)},
        {4, mskHasTransparentColor, entry(0, 0)},
        {8, mskHasTransparentColor, entry(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " masking " << int(c.masking));
        Scenario scenario = planar(16, 2, bitmap, c.count);
        scenario.header->bmh_Masking = c.masking;
        scenario.header->bmh_Transparent = 0;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(run.code, RETURN_OK);
        auto rgba = raster(run);
        ASSERT_EQ(rgba.size(), 16u * 2 * 4);
        EXPECT_EQ(pixel(rgba, 16, 10, 1), c.expected);
        // The neighbour at bit 6 is clear in all planes, so it has index 0 whatever the count. It
        // would change if the bit position were off by one.
        EXPECT_EQ(pixel(rgba, 16, 9, 1), entry(0, c.masking == mskHasTransparentColor ? 0 : 255));
        // 128 is the raster size, 16 * 2 * 4 bytes. The pixels line comes just before the closing
        // outcome line, hence the second place from the end.
        EXPECT_EQ(run.lines[run.lines.size() - 2], pixels_line(128, fnv1a(rgba)));
        expect_tidy(run);
    }
}

// Nine pixels spill into a second byte, so row 1 starts at offset 2. Its 0x80 is the highest bit
// of that byte, which is the leftmost pixel.
TEST(PlanarPixels, DepthOneAndDepthZero)
{
    scripted::Run one(planar(9, 2, BitMapAnswer{2, 2, 1, {{0x00, 0x00, 0x80, 0x00}}, {}}, 2),
                      {"kalvory", "p", "out.pam"});
    ASSERT_EQ(one.code, RETURN_OK);
    auto rgba = raster(one);
    for (uint32_t x = 0; x < 9; x++) {
        EXPECT_EQ(pixel(rgba, 9, x, 0), entry(0)) << x;
        EXPECT_EQ(pixel(rgba, 9, x, 1), entry(x == 0 ? 1 : 0)) << x;
    }

    // With no planes each pixel has index 0, so the whole picture is entry 0 although the table
    // holds four colours.
    scripted::Run zero(planar(5, 3, BitMapAnswer{1, 3, 0, {}, {}}, 4), {"kalvory", "p", "out.pam"});
    EXPECT_EQ(zero.code, RETURN_OK);
    auto flat = raster(zero);
    ASSERT_EQ(flat.size(), 5u * 3 * 4);
    for (uint32_t i = 0; i < 15; i++)
        EXPECT_EQ(pixel(flat, 5, i % 5, i / 5), entry(0));
}

// Plane 0 is 0x50, bits 0101 from the left, and plane 1 is 0x30, bits 0011. Taking plane 1 as the
// higher bit gives 0, 1, 2, 3, so one row shows the alpha of every index a depth of 2 can name.
TEST(PlanarPixels, OnlyTheTransparentColourOfMaskingTwoLosesAlpha)
{
    // Row 0 holds indices 0, 1, 2, 3.
    BitMapAnswer bitmap{1, 1, 2, {{0x50}, {0x30}}, {}};
    struct Case {
        uint8_t masking;
        uint16_t transparent;
        std::array<uint8_t, 4> alphas;
    };
    // 4 and 300 lie beyond the four indices, so they match no pixel. Under the other masking
    // values the transparent field is ignored even when it names a pixel, as 3 and 0 do here.
    const std::vector<Case> cases = {
        {mskHasTransparentColor, 3, {255, 255, 255, 0}},
        {mskHasTransparentColor, 0, {0, 255, 255, 255}},
        {mskHasTransparentColor, 4, {255, 255, 255, 255}},
        {mskHasTransparentColor, 300, {255, 255, 255, 255}},
        {mskHasAlpha, 3, {255, 255, 255, 255}},
        {mskHasMask, 3, {255, 255, 255, 255}},
        {mskNone, 0, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "masking " << int(c.masking) << " transparent " << c.transparent);
        Scenario scenario = planar(4, 1, bitmap, 4);
        scenario.header->bmh_Masking = c.masking;
        scenario.header->bmh_Transparent = c.transparent;
        scenario.alpha_channel = 1;  // plays no part on this path
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(run.code, RETURN_OK);
        auto rgba = raster(run);
        // The expected colour is the table's own even where alpha is 0: transparency changes the
        // fourth byte and leaves red, green and blue in place.
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(pixel(rgba, 4, x, 0), entry(x, c.alphas[x])) << x;
    }
}

TEST(PlanarPixels, ColourCountAboveTheTableReadsOnlyWhatTheDepthReaches)
{
    // Four entries held, 256 claimed: a depth of 2 never indexes past entry 3.
    Scenario scenario = planar(4, 1, BitMapAnswer{1, 1, 2, {{0x50}, {0x30}}, {}}, 4);
    // Raises the stated count alone; the table built by planar() still holds four entries.
    scenario.colour_count = 256;
    scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(run.code, RETURN_OK);
    auto rgba = raster(run);
    for (uint32_t x = 0; x < 4; x++)
        EXPECT_EQ(pixel(rgba, 4, x, 0), entry(x)) << x;

    // A count of 0 sends every index to entry 0.
    scenario.colour_count = 0;
    scripted::Run none(scenario, {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(none.code, RETURN_OK);
    // Entry 0 is 1, 2, 255, here four times with alpha 255. A stated count of 0 does not stop the
    // run as long as there is a table to read entry 0 from.
    EXPECT_EQ(raster(none), (std::vector<uint8_t>{1, 2, 255, 255, 1, 2, 255, 255, 1, 2, 255, 255, 1, 2, 255, 255}));
}

// The planes of a BitMap of `depth` planes, one byte per row, whose pixels name `indices` row by row.
std::vector<std::vector<uint8_t>> planes_naming(const std::vector<std::vector<uint8_t>>& indices, uint32_t depth)
{
    // The planes start out cleared because the loop below only sets bits. Bit p of an index goes
    // to plane p, and pixel x to bit 7 - x, so a row may name at most eight indices. Index 2 at x
    // = 2, for instance, sets bit 5 (0x20) in plane 1 and nothing elsewhere.
    std::vector<std::vector<uint8_t>> planes(depth, std::vector<uint8_t>(indices.size()));
    for (size_t y = 0; y < indices.size(); y++)
        for (size_t x = 0; x < indices[y].size(); x++)
            for (uint32_t p = 0; p < depth; p++)
                planes[p][y] |= uint8_t(((indices[y][x] >> p) & 1) << (7 - x));
    return planes;
}

TEST(PlanarPixels, ShortTableIsReadOnlyWhereThePixelsName)
{
    // Eight planes and a table of a few entries held in a block of exactly that size: only the entries
    // that pixels name may be read, so the sanitizer sees any read of the others.
    const std::vector<std::vector<uint8_t>> indices = {{0, 1, 2, 250}, {2, 2, 0, 255}};
    struct Case {
        const char* name;
        uint32_t held;
        uint32_t count;
        std::vector<uint32_t> entries;  // what each pixel takes, row by row
    };
    // 250 and 255 are above each stated count, so they become index 0. In the first case indices
    // from 3 to 199 would pass the count but have no entry behind them; no pixel names one, so the
    // three entries held are enough.
    const std::vector<Case> cases = {
        {"200 stated, 3 held", 3, 200, {0, 1, 2, 0, 2, 2, 0, 0}},
        {"0 stated, 1 held", 1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"as many stated as held", 3, 3, {0, 1, 2, 0, 2, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = planar(4, 2, BitMapAnswer{1, 2, 8, planes_naming(indices, 8), {}}, c.held);
        // Set after planar(), which had made the count equal to the number of entries held.
        scenario.colour_count = c.count;
        scenario.header->bmh_Masking = mskHasTransparentColor;
        scenario.header->bmh_Transparent = 0;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(run.code, RETURN_OK);
        auto rgba = raster(run);
        ASSERT_EQ(rgba.size(), 4u * 2 * 4);
        // Transparent is 0, so both the pixels that name index 0 themselves and those sent there
        // by the count lose their alpha.
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(pixel(rgba, 4, i % 4, i / 4), entry(c.entries[i], c.entries[i] == 0 ? 0 : 255)) << i;
        expect_tidy(run);
    }
}

TEST(PlanarReport, LayoutAndQueryCalls)
{
    Scenario scenario = planar(4, 1, BitMapAnswer{1, 1, 2, {{0x50}, {0x30}}, {}}, 4);
    scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(run.code, RETURN_OK);
    // The handle that NewDTObject returned must be the one the layout method is sent to.
    uint64_t object = run.named("NewDTObject")[0]->result;
    auto layouts = run.named("DoDTMethodA");
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0]->words, (std::vector<uint64_t>{object, 0, 0, DTM_PROCLAYOUT, 0, 1}));
    auto queries = run.named("GetDTAttrs");
    // Two queries come before the layout and the third after it, as the trace below confirms. The
    // BitMap and colours are asked for in that third one, once the layout has run.
    ASSERT_EQ(queries.size(), 3u);
    const Call& query = *queries[2];
    ASSERT_EQ(query.tags.size(), 4u);
    EXPECT_EQ(query.tags[0].first, PDTA_BitMap);
    EXPECT_EQ(query.tags[1].first, PDTA_ColorRegisters);
    EXPECT_EQ(query.tags[2].first, PDTA_NumColors);
    EXPECT_EQ(query.tags[3].first, TAG_DONE);
    ASSERT_EQ(query.words.size(), 4u);
    // The answers are recorded in the order of the tags, after a first word: BitMap, then colour
    // table, then count. The report line must print these same values.
    uint64_t bitmap = query.words[1], table = query.words[2];
    EXPECT_EQ(run.lines[5], "planar: 4 colours, BitMap " + hex(bitmap) + ", colour table " + hex(table) + "\n");
    EXPECT_GT(bitmap, uint64_t{0xFFFFFFFF}) << "the address check needs an address above 4 GiB";
    EXPECT_EQ(run.lines[6], "BitMap: 1 bytes per row, 1 rows, depth 2\n");
    // One row buffer of 4 pixels * 4 bytes, allocated once for the whole picture and not per row.
    EXPECT_EQ(run.named("AllocVecTags")[0]->words, std::vector<uint64_t>{16});
    // The order matters to the failure paths: the buffer is obtained before the file is opened, so
    // a failed allocation cannot truncate an existing file. The buffer is freed before the file is
    // closed.
    EXPECT_EQ(run.trace({"DoDTMethodA", "GetDTAttrs", "AllocVecTags", "Open", "FreeVec", "Close"}),
              (std::vector<std::string>{"GetDTAttrs()", "GetDTAttrs()", "DoDTMethodA()", "GetDTAttrs()",
                                        "AllocVecTags()", "Open(out.pam)", "FreeVec()", "Close(out.pam)"}));
    expect_tidy(run);
}

// A layout result of 0 is reported but does not decide the outcome. What the object then answers
// decides it: with a BitMap and colours the picture is written, without them the run ends with an
// error.
TEST(PlanarReport, LayoutFailureIsReportedAndTheRunGoesOn)
{
    Scenario scenario = planar_scenario();
    scenario.layout_result = 0;
    scenario.layout_error = 7;
    scripted::Run delivered(scenario, {"kalvory", "pic", "out.pam"});
    EXPECT_EQ(delivered.code, RETURN_OK);
    EXPECT_EQ(delivered.lines[5], "DTM_PROCLAYOUT failed, error 7\n");
    EXPECT_EQ(delivered.lines.back(), "wrote out.pam\n");

    // The failed layout stays in the scenario, and now all three attributes go unanswered too.
    // Absent answers must show up as zeros in the report line.
    scenario.bitmap.reset();
    scenario.colours.reset();
    scenario.colour_count.reset();
    scripted::Run nothing(scenario, {"kalvory", "pic", "out.pam"});
    EXPECT_EQ(nothing.code, RETURN_ERROR);
    // The first five lines belong to loading. Comparing everything after them also proves that no
    // BitMap line and no pixels line is printed.
    EXPECT_EQ(std::vector<std::string>(nothing.lines.begin() + 5, nothing.lines.end()),
              (std::vector<std::string>{"DTM_PROCLAYOUT failed, error 7\n",
                                        "planar: 0 colours, BitMap 0, colour table 0\n", "no BitMap or no colours\n"}));
    EXPECT_TRUE(nothing.named("AllocVecTags").empty());
    EXPECT_TRUE(nothing.files.empty());
    expect_tidy(nothing);
}

TEST(PlanarReport, MissingBitMapOrColoursEndsBeforeAnyMemory)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&)> change;
        size_t lines;  // after the report of loading
    };
    // Without a BitMap there is nothing to describe, so the planar line is followed at once by the
    // refusal. Without colours the BitMap line still comes between them.
    const std::vector<Case> cases = {
        {"no BitMap", [](Scenario& s) { s.bitmap.reset(); }, 2},
        {"no colours", [](Scenario& s) { s.colours.reset(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = planar_scenario();
        c.change(scenario);
        // An older file is put in place to show that the refusal comes before the output is
        // opened; its two bytes must survive.
        scenario.files = {{"out.pam", {4, 5}}};
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_ERROR);
        ASSERT_EQ(run.lines.size(), 5 + c.lines);
        EXPECT_EQ(run.lines[5].substr(0, 8), "planar: ");
        EXPECT_EQ(run.lines.back(), "no BitMap or no colours\n");
        if (c.lines == 3) {
            EXPECT_EQ(run.lines[6], "BitMap: 1 bytes per row, 2 rows, depth 2\n");
        }
        EXPECT_TRUE(run.named("AllocVecTags").empty());
        EXPECT_EQ(run.files.at("out.pam"), (std::vector<uint8_t>{4, 5}));
        expect_tidy(run);
    }
}

// When the row buffer cannot be had, no row is produced and the file is not opened, yet the pixels
// line is still printed. The outcome line depends on whether a path was given.
TEST(PlanarReport, NoRowBufferGoesStraightToTheSummary)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{"kalvory", "pic", "out.pam"}, "cannot write out.pam\n"},
        {{"kalvory", "pic"}, "cannot write rows: no memory for a row\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        Scenario scenario = planar_scenario();
        scenario.fail_alloc = 1;
        scenario.files = {{"out.pam", {4, 5}}};
        scripted::Run run(scenario, c.arguments);
        EXPECT_EQ(run.code, RETURN_ERROR);
        ASSERT_GE(run.lines.size(), 2u);
        // The byte count is that of the full 2 x 2 picture, 16, while the sum is still the FNV-1a
        // starting value because no row was hashed.
        EXPECT_EQ(run.lines[run.lines.size() - 2], pixels_line(16, 0x811C9DC5));
        EXPECT_EQ(run.lines.back(), c.outcome);
        // With no Open the older file keeps its contents, and with no buffer there must be no
        // FreeVec either.
        EXPECT_TRUE(run.named("Open").empty());
        EXPECT_TRUE(run.named("FreeVec").empty());
        EXPECT_EQ(run.files.at("out.pam"), (std::vector<uint8_t>{4, 5}));
        expect_tidy(run);
    }
}

TEST(PlanarReport, ZeroHeightAndZeroWidth)
{
    struct Case {
        uint16_t width, height;
        size_t row_writes;
    };
    // Height 0 gives no rows, so only the header is written. Width 0 still gives one Write for
    // each of the three rows, though they carry no bytes.
    for (const auto& c : std::vector<Case>{{4, 0, 0}, {0, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        scripted::Run run(planar(c.width, c.height, BitMapAnswer{1, 3, 2, {}, {}}, 4), {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_OK);
        // For width 0 this is a request for 0 bytes, and the run must still go on to succeed.
        EXPECT_EQ(run.named("AllocVecTags")[0]->words, std::vector<uint64_t>{uint64_t{c.width} * 4});
        EXPECT_EQ(run.files.at("out.pam"), pam(c.width, c.height, {}));
        // The header takes five Writes, the same number the sink tests rely on.
        EXPECT_EQ(run.named("Write").size(), 5 + c.row_writes);
        EXPECT_EQ(run.lines[run.lines.size() - 2], pixels_line(0, 0x811C9DC5));
        EXPECT_EQ(run.lines.back(), "wrote out.pam\n");
        expect_tidy(run);
    }
}

TEST(PlanarReport, BitMapOutsideItsLimitsIsRefused)
{
    struct Case {
        const char* name;
        BitMapAnswer bitmap;
        std::string line;
    };
    // The picture is 16 x 4.
    const std::vector<Case> cases = {
        {"nine planes", {2, 4, 9, {}, {}}, "BitMap depth 9: more planes than a BitMap holds\n"},
        {"255 planes", {2, 4, 255, {}, {}}, "BitMap depth 255: more planes than a BitMap holds\n"},
        {"too few rows", {2, 3, 2, {}, {}}, "BitMap does not cover the picture of 16 x 4\n"},
        {"rows too narrow", {1, 4, 2, {}, {}}, "BitMap does not cover the picture of 16 x 4\n"},
        {"plane without address", {2, 4, 3, {}, {1}}, "BitMap plane 1 has no address\n"},
        {"eighth plane without address", {2, 4, 8, {}, {7}}, "BitMap plane 7 has no address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::Run run(planar(16, 4, c.bitmap, 4), {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_ERROR);
        EXPECT_EQ(run.lines.back(), c.line);
        // The BitMap is described before it is refused, so the report shows the figures that led
        // to the refusal.
        EXPECT_EQ(run.lines[run.lines.size() - 2].substr(0, 8), "BitMap: ");
        EXPECT_TRUE(run.named("AllocVecTags").empty());
        EXPECT_TRUE(run.files.empty());
        expect_tidy(run);
    }
    // Exactly covering is enough; a missing plane beyond the depth is never looked at.
    scripted::Run exact(planar(16, 4, BitMapAnswer{2, 4, 3, {}, {3, 7}}, 4), {"kalvory", "pic", "out.pam"});
    EXPECT_EQ(exact.code, RETURN_OK);
}

// The counterpart of the refusals above: what counts is whether a pixel would be read outside a
// plane, not whether the BitMap's figures look sensible by themselves.
TEST(PlanarReport, BitMapThatTheRuleDoesNotReadBeyondIsRead)
{
    struct Case {
        const char* name;
        uint16_t width, height;
        BitMapAnswer bitmap;
        std::vector<uint32_t> entries;  // what each pixel takes, row by row
    };
    // In the last case row 0 reads bytes 0x80 and 0x01, setting pixels 0 and 15. Row 1 starts one
    // byte further on and reads 0x01 and 0xFF, setting pixels 7 to 15. The highest offset read is
    // 2, inside a plane of four bytes.
    const std::vector<Case> cases = {
        // Every pixel takes entry 0 and no plane is read.
        {"depth 0 without rows or planes", 5, 2, {0, 0, 0, {}, {}}, std::vector<uint32_t>(10, 0)},
        // No pixel, so no plane is read, however many the BitMap claims.
        {"width 0, nine planes and no rows", 0, 3, {0, 0, 9, {}, {0, 1, 2, 3, 4, 5, 6, 7}}, {}},
        {"height 0, no planes", 4, 0, {0, 0, 2, {}, {0, 1}}, {}},
        // A row of 16 pixels in rows of one byte reads on into the next row, still inside the plane.
        {"rows narrower than the picture, with rows to spare",
         16,
         2,
         {1, 4, 1, {{0x80, 0x01, 0xFF, 0x00}}, {}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::Run run(planar(c.width, c.height, c.bitmap, 2), {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_OK);
        EXPECT_EQ(run.lines.back(), "wrote out.pam\n");
        std::vector<uint8_t> expected;
        for (uint32_t e : c.entries) {
            auto colour = entry(e);
            expected.insert(expected.end(), colour.begin(), colour.end());
        }
        EXPECT_EQ(run.files.at("out.pam"), pam(c.width, c.height, expected));
        expect_tidy(run);
    }
}

// The pixel rule as written for the product, one bit at a time.
uint32_t naive_index(const BitMap& bitmap, uint32_t count, uint32_t x, uint32_t y)
{
    // Goes from the highest plane down, doubling each time, so plane 0 ends up as the lowest bit.
    // For x = 10 the byte is 10 / 8 = 1 and the shift 7 - 2 = 5.
    uint32_t index = 0;
    if (bitmap.Depth != 0) {
        size_t offset = size_t{bitmap.BytesPerRow} * y + x / 8;
        uint32_t shift = 7 - x % 8;
        for (int p = bitmap.Depth - 1; p >= 0; p--)
            index = index * 2 + ((bitmap.Planes[p][offset] >> shift) & 1);
    }
    // A count of 0 also ends here, since any index is at least 0.
    return index >= count ? 0 : index;
}

std::array<uint8_t, 4> naive_pixel(const BitMap& bitmap, const std::vector<ColorRegister>& colours, uint32_t count,
                                   const BitMapHeader& header, uint32_t x, uint32_t y)
{
    // The index already has the count applied, so a transparent colour of 0 also matches pixels
    // that were out of range.
    uint32_t index = naive_index(bitmap, count, x, y);
    uint8_t alpha = header.bmh_Masking == 2 && header.bmh_Transparent == index ? 0 : 255;
    return {colours[index].red, colours[index].green, colours[index].blue, alpha};
}

// Compares planar_row with the bit-by-bit rule over random planes, for each depth from 0 to 8 and
// for widths around the byte boundaries, where a row's last byte is partly used. The fixed seed
// makes a failing combination repeat on the next run.
TEST(PlanarOracle, FastRowMatchesThePixelRule)
{
    std::mt19937 random(20261112);
    auto byte = [&random] { return uint8_t(random() & 0xFF); };
    for (uint32_t depth = 0; depth <= 8; depth++) {
        for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u}) {
            for (int trial = 0; trial < 4; trial++) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " width " << width << " trial " << trial);
                const uint32_t height = 3;
                // Odd strides with room to spare, and the tightest one.
                uint16_t bytes_per_row = uint16_t((width + 7) / 8 + (trial == 0 ? 0 : 2 * trial - 1));
                std::vector<std::vector<uint8_t>> planes(depth, std::vector<uint8_t>(size_t{bytes_per_row} * height));
                // The BitMap holds bare pointers into the plane vectors, which must therefore stay
                // in place until the last row is read.
                BitMap bitmap{bytes_per_row, uint16_t(height), 0, uint8_t(depth), 0, {}};
                for (uint32_t p = 0; p < depth; p++) {
                    for (auto& b : planes[p])
                        b = byte();
                    bitmap.Planes[p] = planes[p].data();
                }
                // The number of indices the depth can express, 1 at depth 0 and 256 at depth 8.
                // The count of 300 used in trial 2 is above them all.
                uint32_t reachable = 1u << depth;
                // Counts below, at and above what the depth reaches.
                uint32_t count = trial == 0 ? reachable : trial == 2 ? 300 : uint32_t(random() % reachable);
                // The full table serves the slow rule and covers every index the depth can
                // express, whatever count is stated.
                std::vector<ColorRegister> colours(std::max(reachable, 1u));
                for (auto& c : colours)
                    c = ColorRegister{byte(), byte(), byte()};
                BitMapHeader header{uint16_t(width), uint16_t(height), 0, 0, uint8_t(depth), 0, 0, 0, 0, 1, 1, 0, 0};
                header.bmh_Masking = trial == 2 ? mskNone : mskHasTransparentColor;
                // The remainder can equal reachable itself, a transparent colour that matches no
                // pixel.
                header.bmh_Transparent = uint16_t(random() % (reachable + 1));

                // The fast rule is given a table of no more entries than the pixels name, in a block of
                // its own, so the sanitizer sees a read of any other.
                uint32_t named = 0;
                for (uint32_t y = 0; y < height; y++)
                    for (uint32_t x = 0; x < width; x++)
                        named = std::max(named, naive_index(bitmap, count, x, y));
                auto held = std::make_unique<ColorRegister[]>(named + 1);
                std::copy_n(colours.begin(), named + 1, held.get());

                kalvory::PlanarColours lookup;
                // The lookup is prepared once per picture and then used for every row, so it must
                // not depend on the row number.
                kalvory::planar_colours(held.get(), count, depth, &header, lookup);
                // Exactly one row of output, reused for each y, so a write past the last pixel
                // would leave the block.
                std::vector<uint8_t> row(width * 4);
                for (uint32_t y = 0; y < height; y++) {
                    kalvory::planar_row(&bitmap, y, width, lookup, row.data());
                    for (uint32_t x = 0; x < width; x++)
                        ASSERT_EQ(pixel(row, width, x, 0), naive_pixel(bitmap, colours, count, header, x, y))
                            << "x " << x << " y " << y;
                }
            }
        }
    }
}

}  // namespace

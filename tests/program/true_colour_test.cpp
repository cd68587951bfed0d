// The true-colour path: one pixel-array read into one block, converted in place row by row.
#include <gtest/gtest.h>

#include <functional>

#include "kalvory.h"
#include "support/checks.h"

using namespace scripted;

namespace {

// Starts from the default scenario and changes only the picture's size and its pixel data, so a
// test can still set masking, the alpha flag or a failing allocation on the result. With no argb
// value the scripted read leaves the block as it was allocated.
Scenario picture(uint16_t width, uint16_t height, std::optional<std::vector<uint8_t>> argb)
{
    Scenario scenario;
    scenario.header->bmh_Width = width;
    scenario.header->bmh_Height = height;
    scenario.argb = std::move(argb);
    return scenario;
}

// The pixels that reach the file, past its header.
std::vector<uint8_t> raster(const scripted::Run& run, uint32_t width, uint32_t height)
{
    const auto& file = run.files.at("out.pam");
    size_t header = pam_header(width, height).size();
    // The cut is clamped to the file's length, so a file shorter than its header fails this
    // comparison instead of forming an iterator past the end. The check does not stop the test,
    // and the return below then gives an empty raster.
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(std::min(header, file.size()))), pam_header(width, height));
    return {file.begin() + long(std::min(header, file.size())), file.end()};
}

TEST(TrueColourRead, MessageCarriesTheBlockAndTheWholePicture)
{
    std::vector<uint8_t> argb(3 * 2 * 4);
    // The 24 values run from 1 to 23 * 11 + 1 = 254 without wrapping, so no two bytes are equal
    // and a swapped channel or pixel must show in the output.
    for (size_t i = 0; i < argb.size(); i++)
        argb[i] = uint8_t(i * 11 + 1);
    scripted::Run run(picture(3, 2, argb), {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(run.code, RETURN_OK);
    auto allocs = run.named("AllocVecTags");
    auto reads = run.named("IDoMethodA");
    ASSERT_EQ(allocs.size(), 1u);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(allocs[0]->words, std::vector<uint64_t>{24});
    // The words are the object, the method, the block, the format, the bytes per row (3 pixels * 4
    // = 12), left, top, width and height.
    EXPECT_EQ(reads[0]->words, (std::vector<uint64_t>{run.named("NewDTObject")[0]->result, PDTM_READPIXELARRAY,
                                                      allocs[0]->result, PBPAFMT_ARGB, 12, 0, 0, 3, 2}));
    // The order matters: the output is opened only once the pixels are read, and the block is
    // freed after the last row has been written from it.
    EXPECT_EQ(
        run.trace({"AllocVecTags", "IDoMethodA", "Open", "Close", "FreeVec"}),
        (std::vector<std::string>{"AllocVecTags()", "IDoMethodA()", "Open(out.pam)", "Close(out.pam)", "FreeVec()"}));
    EXPECT_EQ(run.named("Open")[0]->words, std::vector<uint64_t>{MODE_NEWFILE});
    EXPECT_EQ(run.named("FreeVec")[0]->words, std::vector<uint64_t>{allocs[0]->result});

    // Each pixel A R G B becomes R G B 255 in order; one Write per row straight after the header.
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < argb.size(); i += 4)
        rgba.insert(rgba.end(), {argb[i + 1], argb[i + 2], argb[i + 3], 0xFF});
    EXPECT_EQ(raster(run, 3, 2), rgba);
    auto writes = run.named("Write");
    // Five writes make up the header, so indexes 5 and 6 are the two rows, each 3 * 4 = 12 bytes
    // long.
    ASSERT_EQ(writes.size(), 5u + 2u);
    EXPECT_EQ(writes[5]->words[1], 12u);
    EXPECT_EQ(writes[6]->words[1], 12u);
    EXPECT_EQ(run.lines[5], "PDTM_READPIXELARRAY returned 1\n");
    EXPECT_EQ(run.lines[6], pixels_line(24, fnv1a(rgba)));
    expect_tidy(run);
}

TEST(TrueColourRead, KeepAlphaByMaskingOrTheFlag)
{
    struct Case {
        uint8_t masking;
        std::optional<uint32_t> flag;
        bool keep;
    };
    // Either source is enough to keep alpha, and a missing flag leaves the decision to masking. A
    // transparent colour does not count as alpha. The last case sets only the top bit, which a
    // test of the lowest bit or a signed "greater than zero" would miss.
    const std::vector<Case> cases = {
        {mskHasAlpha, 0, true},
        {mskNone, 1, true},
        {mskHasTransparentColor, 0, false},
        {mskNone, 0, false},
        {mskHasAlpha, std::nullopt, true},
        {mskNone, std::nullopt, false},
        {mskHasTransparentColor, 0x80000000u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "masking " << int(c.masking) << " flag " << c.flag.value_or(99));
        Scenario scenario = picture(1, 1, std::vector<uint8_t>{0x80, 0x10, 0x20, 0x30});
        scenario.header->bmh_Masking = c.masking;
        scenario.alpha_channel = c.flag;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(run.code, RETURN_OK);
        std::vector<uint8_t> expected = {0x10, 0x20, 0x30, uint8_t(c.keep ? 0x80 : 0xFF)};
        EXPECT_EQ(raster(run, 1, 1), expected);
        // Counted from the end because the line about the written file comes after the pixels
        // line.
        EXPECT_EQ(run.lines[run.lines.size() - 2], pixels_line(4, fnv1a(expected)));
    }
}

TEST(TrueColourRead, ReadThatWritesNothingLeavesTheZeroFill)
{
    for (bool keep : {false, true}) {
        Scenario scenario = picture(1, 1, std::nullopt);
        // A read result of 0 is reported but is no error: the run still converts the block, writes
        // it and returns RETURN_OK.
        scenario.read_result = 0;
        scenario.header->bmh_Masking = keep ? mskHasAlpha : mskNone;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_OK);
        EXPECT_EQ(run.lines[5], "PDTM_READPIXELARRAY returned 0\n");
        // The checksums are written out as numbers, so this check does not lean on the fnv1a
        // helper. They cover the bytes 0 0 0 0 with alpha kept and 0 0 0 255 without.
        EXPECT_EQ(run.lines[6], pixels_line(4, keep ? 0x4B95F515 : 0xDC954658));
        EXPECT_EQ(raster(run, 1, 1), (std::vector<uint8_t>{0, 0, 0, uint8_t(keep ? 0 : 255)}));
        expect_tidy(run);
    }
}

TEST(TrueColourRead, NoMemoryForThePixelsTouchesNoFile)
{
    Scenario scenario;
    scenario.fail_alloc = 1;
    // The output already exists with known content, so opening it for writing too early would show
    // as lost bytes.
    scenario.files = {{"out.pam", {9, 9}}};
    scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
    EXPECT_EQ(run.code, RETURN_ERROR);
    EXPECT_EQ(run.lines.back(), "no memory for the pixels\n");
    EXPECT_EQ(run.lines.size(), 6u) << "no read line, no pixels line";
    EXPECT_TRUE(run.named("IDoMethodA").empty());
    EXPECT_TRUE(run.named("Open").empty());
    EXPECT_TRUE(run.named("FreeVec").empty());
    EXPECT_EQ(run.files.at("out.pam"), (std::vector<uint8_t>{9, 9}));
    expect_tidy(run);
}

TEST(TrueColourRead, ZeroExtentStillReadsAndWritesTheHeader)
{
    struct Case {
        uint16_t width, height;
        size_t row_writes;
    };
    // A width of 0 still goes through the row loop, giving three empty writes for 0 x 3, while a
    // height of 0 gives none. The five header writes happen in each case.
    for (const auto& c : std::vector<Case>{{0, 3, 3}, {3, 0, 0}, {0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        scripted::Run run(picture(c.width, c.height, std::nullopt), {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_OK);
        ASSERT_EQ(run.named("AllocVecTags").size(), 1u);
        EXPECT_EQ(run.named("AllocVecTags")[0]->words, std::vector<uint64_t>{0});
        ASSERT_EQ(run.named("IDoMethodA").size(), 1u);
        auto words = run.named("IDoMethodA")[0]->words;
        EXPECT_EQ(std::vector<uint64_t>(words.end() - 2, words.end()), (std::vector<uint64_t>{c.width, c.height}));
        EXPECT_EQ(run.files.at("out.pam"), pam(c.width, c.height, {}));
        EXPECT_EQ(run.named("Write").size(), 5 + c.row_writes);
        // With no bytes to hash, FNV-1a returns its starting value, 0x811C9DC5.
        EXPECT_EQ(run.lines[run.lines.size() - 2], pixels_line(0, 0x811C9DC5));
        expect_tidy(run);

        // A refused request counts as out of memory even when it asked for 0 bytes.
        Scenario failing = picture(c.width, c.height, std::nullopt);
        failing.fail_alloc = 1;
        scripted::Run refused(failing, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(refused.code, RETURN_ERROR);
        EXPECT_EQ(refused.lines.back(), "no memory for the pixels\n");
    }
}

TEST(TrueColourRead, PicturesOfTwoToTheThirtyPixelsAreRefusedBeforeAllocation)
{
    // 32768 * 32768 is exactly 2^30 pixels, or 2^32 bytes, which wraps to 0 in 32 bits. 65535 x
    // 16385 is the first height at that width to pass the limit, since 65535 * 16384 = 1073725440
    // still lies below 2^30.
    for (auto [width, height] :
         std::vector<std::pair<uint16_t, uint16_t>>{{32768, 32768}, {65535, 65535}, {65535, 16385}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        scripted::Run run(picture(width, height, std::nullopt), {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_ERROR);
        EXPECT_EQ(run.lines.back(), "picture too large: " + std::to_string(width) + " x " + std::to_string(height) +
                                        " pixels do not fit in one pixel block\n");
        EXPECT_TRUE(run.named("AllocVecTags").empty());
        EXPECT_TRUE(run.files.empty());
        expect_tidy(run);
    }
    // One row fewer fits: the block is asked for at its exact size, not a wrapped one.
    Scenario below = picture(32768, 32767, std::nullopt);
    // The scripted failure lets the test see the requested size without holding a block of almost
    // 4 GiB.
    below.fail_alloc = 1;
    scripted::Run run(below, {"kalvory", "pic"});
    ASSERT_EQ(run.named("AllocVecTags").size(), 1u);
    // The product is taken in 64 bits: 32768 * 32767 * 4 = 4294836224, which is 131072 short of
    // 2^32.
    EXPECT_EQ(run.named("AllocVecTags")[0]->words, std::vector<uint64_t>{uint64_t{32768} * 32767 * 4});
    EXPECT_EQ(run.lines.back(), "no memory for the pixels\n");
}

}  // namespace

// The load and report phase: the class version, the object and its tags, the timing, and the report lines.
#include <gtest/gtest.h>

#include <functional>

#include "base/memory.h"
#include "framework/host_datatypes.h"
#include "kalvory.h"
#include "support/checks.h"
#include "support/sources.h"
#include "support/support.h"

using namespace scripted;

namespace {

using Tags = std::vector<std::pair<uint32_t, uint64_t>>;

TEST(LoadingReport, NormalRunPrintsEveryLineInOrder)
{
    scripted::Run run(Scenario{}, {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(run.code, RETURN_OK);
    const uint8_t rgba[] = {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF,
                            0x70, 0x80, 0x90, 0xFF, 0xA0, 0xB0, 0xC0, 0xFF};
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "picture.datatype 44.1\n", "datatype: ILBM (base ilbm)\n", "opened in 0.00 s\n",
                             "size 2 x 2, depth 8, masking 0, transparent 0\n", "PDTA_AlphaChannel: no\n",
                             "PDTM_READPIXELARRAY returned 1\n", pixels_line(16, fnv1a(rgba)), "wrote out.pam\n"}));
    // The class library is opened for its version only, and closed before the first line.
    auto opening = run.trace({"OpenLibrary", "CloseLibrary", "Printf", "DateStamp", "NewDTObject"});
    opening.resize(8);
    EXPECT_EQ(opening, (std::vector<std::string>{"OpenLibrary(datatypes.library)", "OpenLibrary(intuition.library)",
                                                 "OpenLibrary(datatypes/picture.datatype)",
                                                 "CloseLibrary(datatypes/picture.datatype)",
                                                 "Printf(picture.datatype %ld.%ld\n, picture.datatype 44.1\n)",
                                                 "DateStamp()", "NewDTObject(pic)", "DateStamp()"}))
        << "up to the second clock reading";
    EXPECT_EQ(run.named("OpenLibrary")[2]->words, std::vector<uint64_t>{0});
    expect_tidy(run);
}

TEST(LoadingReport, AsksForThePictureWithExactlyItsTags)
{
    struct Case {
        std::optional<LibraryVersion> picture_class;
        std::string version_line;
        uint64_t mode;
        bool true_colour;
    };
    const std::vector<Case> cases = {
        {LibraryVersion{42, 7}, "picture.datatype 42.7\n", PMODE_V42, false},
        {LibraryVersion{43, 0}, "picture.datatype 43.0\n", PMODE_V43, true},
        {LibraryVersion{65535, 65535}, "picture.datatype 65535.65535\n", PMODE_V43, true},
        {std::nullopt, "picture.datatype 0.0\n", PMODE_V42, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version_line);
        Scenario scenario;
        scenario.picture_class = c.picture_class;
        scripted::Run run(scenario, {"kalvory", "some/dir/pic.iff"});
        EXPECT_EQ(run.code, RETURN_OK);
        EXPECT_EQ(run.lines[0], c.version_line);
        auto made = run.named("NewDTObject");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->texts, std::vector<std::string>{"some/dir/pic.iff"});
        EXPECT_EQ(made[0]->tags, (Tags{{DTA_SourceType, DTST_FILE},
                                       {DTA_GroupID, 0x70696374},
                                       {PDTA_Remap, 0},
                                       {PDTA_DestMode, c.mode},
                                       {TAG_DONE, 0}}));
        // The same test chooses the path: the pixel-array read, or the layout and the BitMap.
        EXPECT_EQ(run.named("IDoMethodA").size(), c.true_colour ? 1u : 0u);
        EXPECT_EQ(run.named("DoDTMethodA").size(), c.true_colour ? 0u : 1u);
        expect_tidy(run);
    }
}

TEST(LoadingReport, QueriesTheHeaderThenTheAlphaChannel)
{
    scripted::Run run(Scenario{}, {"kalvory", "pic"});
    auto queries = run.named("GetDTAttrs");
    ASSERT_EQ(queries.size(), 2u);
    ASSERT_EQ(queries[0]->tags.size(), 3u);
    EXPECT_EQ(queries[0]->tags[0].first, DTA_DataType);
    EXPECT_EQ(queries[0]->tags[1].first, PDTA_BitMapHeader);
    EXPECT_EQ(queries[0]->tags[2], (std::pair<uint32_t, uint64_t>{TAG_DONE, 0}));
    ASSERT_EQ(queries[1]->tags.size(), 2u);
    EXPECT_EQ(queries[1]->tags[0].first, PDTA_AlphaChannel);
    EXPECT_NE(queries[1]->tags[0].second, 0u);
    EXPECT_EQ(queries[1]->words[0], run.named("NewDTObject")[0]->result);
}

TEST(LoadingReport, DataTypeLineOnlyWithATypeAndItsHeader)
{
    struct Case {
        const char* name;
        std::optional<DataTypeAnswer> data_type;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"named", DataTypeAnswer{true, "PNG picture", "png"}, "datatype: PNG picture (base png)\n"},
        {"no DataType", std::nullopt, ""},
        {"DataType without header", DataTypeAnswer{false, "x", "y"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.data_type = c.data_type;
        scripted::Run run(scenario, {"kalvory", "pic"});
        std::vector<std::string> expected = {"picture.datatype 44.1\n"};
        if (!c.line.empty())
            expected.push_back(c.line);
        expected.push_back("opened in 0.00 s\n");
        ASSERT_GE(run.lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + long(expected.size())), expected);
        EXPECT_EQ(run.code, RETURN_OK);
    }
}

TEST(LoadingReport, OpenedLineFromTheTwoClockReadings)
{
    struct Case {
        DateStamp before, after;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{0, 10, 0}, {0, 10, 0}, "opened in 0.00 s\n"},
        {{0, 10, 0}, {0, 10, 7}, "opened in 0.14 s\n"},
        {{0, 10, 0}, {0, 10, 49}, "opened in 0.98 s\n"},
        {{0, 10, 0}, {0, 10, 50}, "opened in 1.00 s\n"},
        {{0, 10, 0}, {0, 10, 123}, "opened in 2.46 s\n"},
        {{0, 10, 2990}, {0, 11, 40}, "opened in 1.00 s\n"},
        {{0, 1000, 0}, {0, 1010, 0}, "opened in 600.00 s\n"},
        // Across midnight the second reading is the smaller: the load still took 50 ticks.
        {{7, 1439, 2990}, {8, 0, 40}, "opened in 1.00 s\n"},
        {{7, 1439, 2999}, {8, 0, 0}, "opened in 0.02 s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scenario scenario;
        scenario.clock = {c.before, c.after};
        scripted::Run run(scenario, {"kalvory", "pic"});
        ASSERT_GE(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[2], c.line);
        EXPECT_EQ(run.trace({"DateStamp", "NewDTObject"}),
                  (std::vector<std::string>{"DateStamp()", "NewDTObject(pic)", "DateStamp()"}));
    }
}

TEST(LoadingReport, SizeLineShowsTheHeaderUnsigned)
{
    Scenario scenario;
    scenario.header = BitMapHeader{65535, 1, -1, -1, 255, 255, 0, 0, 65535, 1, 1, 0, 0};
    scenario.argb.reset();
    scripted::Run run(scenario, {"kalvory", "pic"});
    ASSERT_GE(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[3], "size 65535 x 1, depth 255, masking 255, transparent 65535\n");
}

TEST(LoadingReport, AlphaChannelAnswer)
{
    struct Case {
        std::optional<uint32_t> answer;
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "PDTA_AlphaChannel: not known to this picture.datatype\n"},
        {0, "PDTA_AlphaChannel: no\n"},
        {1, "PDTA_AlphaChannel: yes\n"},
        {0x80000000u, "PDTA_AlphaChannel: yes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scenario scenario;
        scenario.alpha_channel = c.answer;
        scripted::Run run(scenario, {"kalvory", "pic"});
        ASSERT_GE(run.lines.size(), 5u);
        EXPECT_EQ(run.lines[4], c.line);
        EXPECT_EQ(run.code, RETURN_OK);
    }
}

TEST(LoadingFailure, NoPictureReportsTheErrorAndMakesNoObject)
{
    for (int32_t error : {205, -1, 0}) {
        Scenario scenario;
        scenario.makes_object = false;
        scenario.no_object_error = error;
        scripted::Run run(scenario, {"kalvory", "missing.iff", "out.pam"});
        EXPECT_EQ(run.code, RETURN_ERROR);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"picture.datatype 44.1\n", "missing.iff: no picture, error " +
                                                                                      std::to_string(error) + "\n"}));
        // The error is read after the second clock reading and before the line.
        EXPECT_EQ(run.trace({"DateStamp", "NewDTObject", "IoErr", "Printf"}).back(),
                  "Printf(%s: no picture, error %ld\n, missing.iff: no picture, error " + std::to_string(error) +
                      "\n)");
        EXPECT_EQ(run.trace({"DateStamp", "NewDTObject", "IoErr"}),
                  (std::vector<std::string>{"DateStamp()", "NewDTObject(missing.iff)", "DateStamp()", "IoErr()"}));
        EXPECT_TRUE(run.named("GetDTAttrs").empty());
        EXPECT_TRUE(run.files.empty());
        EXPECT_EQ(run.releases(), release_without_object());
        expect_tidy(run);
    }
}

TEST(LoadingFailure, NoHeaderEndsAfterTheOpenedLine)
{
    Scenario scenario;
    scenario.header.reset();
    scenario.files = {{"out.pam", {1, 2, 3}}};
    scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
    EXPECT_EQ(run.code, RETURN_ERROR);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"picture.datatype 44.1\n", "datatype: ILBM (base ilbm)\n",
                                                   "opened in 0.00 s\n", "no BitMapHeader\n"}));
    EXPECT_EQ(run.named("GetDTAttrs").size(), 1u) << "no alpha query";
    EXPECT_EQ(run.files.at("out.pam"), (std::vector<uint8_t>{1, 2, 3})) << "the file is left alone";
    EXPECT_EQ(run.releases(), full_release());
    expect_tidy(run);
}

TEST(LoadingLegacyClass, HeaderIsSettledWhenTheObjectIsMade)
{
    // A colour-keyed true-colour PNG: the legacy layout gives its key a colour of its own, and the header
    // says so from the first query on, before the program has asked for the layout.
    host::ClassConfig config;
    config.version = 42;
    host::Task task;
    host::HostDataTypes datatypes(config, task);
    const std::string file = (support::corpus_dir() / "png" / "tbrn2c08.png").string();
    Object* object = datatypes.NewDTObject(file.c_str(), DTA_SourceType, DTST_FILE, DTA_GroupID, GID_PICTURE,
                                           PDTA_Remap, 0, PDTA_DestMode, PMODE_V42, TAG_DONE);
    ASSERT_NE(object, nullptr) << "error " << task.io_err;
    BitMapHeader* header = nullptr;
    ASSERT_EQ(datatypes.GetDTAttrs(object, PDTA_BitMapHeader, &header, TAG_DONE), 1u);
    const BitMapHeader reported = *header;
    EXPECT_EQ(reported.bmh_Masking, mskHasTransparentColor);

    gpLayout layout;
    layout.MethodID = DTM_PROCLAYOUT;
    layout.gpl_GInfo = nullptr;
    layout.gpl_Initial = 1;
    EXPECT_EQ(datatypes.DoDTMethodA(object, nullptr, nullptr, &layout), 1u);
    BitMapHeader* after = nullptr;
    uint32_t count = 0;
    datatypes.GetDTAttrs(object, PDTA_BitMapHeader, &after, PDTA_NumColors, &count, TAG_DONE);
    ASSERT_EQ(after, header);
    EXPECT_EQ(after->bmh_Masking, reported.bmh_Masking) << "the layout changed the header after it was reported";
    EXPECT_EQ(after->bmh_Transparent, reported.bmh_Transparent);
    EXPECT_LT(reported.bmh_Transparent, count) << "the transparent colour is one of the table's";
    datatypes.DisposeDTObject(object);
}

// A true-colour object's pixel block is made while its picture decodes, and a block that no read took goes
// with the object; the legacy destination, which reads no pixel array, has none made.
TEST(LoadingBlocksAhead, OnlyATrueColourLoadMakesThePixelBlockAhead)
{
    const support::TempDir dir;
    const std::string pam = support::write_source_pam(dir, "square", {.width = 1024, .height = 1024}).string();
    const std::string file = (dir / "square.jpg").string();
    const auto made = support::run({"/bin/sh", "-c", "pamtopnm \"$0\" | cjpeg -outfile \"$1\"", pam, file});
    ASSERT_EQ(made.status, 0) << made.err;
    const host::ClassConfig config;
    for (const uint32_t mode : {PMODE_V43, PMODE_V42}) {
        SCOPED_TRACE(mode == PMODE_V43 ? "V43" : "V42");
        host::Task task;
        host::HostDataTypes datatypes(config, task);
        Object* object = datatypes.NewDTObject(file.c_str(), DTA_SourceType, DTST_FILE, DTA_GroupID, GID_PICTURE,
                                               PDTA_DestMode, mode, TAG_DONE);
        ASSERT_NE(object, nullptr) << "error " << task.io_err;
        EXPECT_EQ(host::blocks_ahead::held(), mode == PMODE_V43 ? 1u : 0u);
        datatypes.DisposeDTObject(object);
        EXPECT_EQ(host::blocks_ahead::held(), 0u);
    }
}

}  // namespace

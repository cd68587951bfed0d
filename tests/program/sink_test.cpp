// The row sink: the running checksum, the PAM header and rows, and the write summary.
#include <gtest/gtest.h>

#include <functional>

#include "kalvory.h"
#include "output/pam.h"
#include "support/checks.h"
#include "support/support.h"

using namespace scripted;

namespace {

// FNV-1a is a running hash: each byte builds on the value so far. Hashing row after row must
// therefore equal hashing the joined raster, provided the rows come in order and carry no padding.
TEST(SinkChecksum, FnvOverEveryRowByte)
{
    // The oracle first, against published FNV-1a values.
    const std::string foobar = "foobar";
    EXPECT_EQ(fnv1a({}), 0x811C9DC5u);
    EXPECT_EQ(fnv1a({reinterpret_cast<const uint8_t*>(foobar.data()), foobar.size()}), 0xBF9CF968u);

    Session session(Scenario{});
    EXPECT_EQ(kalvory::checksum, 0x811C9DC5u);
    const uint8_t opaque_black[] = {0, 0, 0, 255};
    // The handle is 0 throughout this test, which stands for no output file: the row is hashed and
    // nothing is written.
    EXPECT_TRUE(kalvory::put_row(0, opaque_black, 0));
    EXPECT_EQ(kalvory::checksum, 0x811C9DC5u) << "a row of width 0 hashes nothing";
    EXPECT_TRUE(kalvory::put_row(0, opaque_black, 1));
    EXPECT_EQ(kalvory::checksum, 0xDC954658u);

    // Row by row gives the hash of the whole raster.
    std::vector<uint8_t> picture(5 * 3 * 4);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = uint8_t(i * 37 + 5);
    // The checksum is shared state that the rows above have already moved on, so it has to go back
    // to the starting value before a new picture.
    kalvory::checksum = kalvory::FNV_OFFSET_BASIS;
    // Each row is 5 pixels * 4 = 20 bytes, so row y starts at y * 20.
    for (size_t y = 0; y < 3; y++)
        kalvory::put_row(0, picture.data() + y * 20, 5);
    EXPECT_EQ(kalvory::checksum, fnv1a(picture));
    // Checked against a second implementation as well, so a slip in one of the helpers cannot hide
    // an error in the product.
    EXPECT_EQ(kalvory::checksum, support::fnv1a(picture));
    EXPECT_TRUE(session.system().calls().empty()) << "no handle, no call";
}

TEST(SinkHeader, NumbersAndTheSixtyNineByteHeader)
{
    // Writes 5 and 6 fall short: each piece tells only of its own Write.
    Scenario scenario;
    // Each fault names a file, which of its Writes is affected, counting from 1, and the result
    // given. The empty text counts as Write 4, so the faults hit "123" and "abc".
    scenario.write_faults = {{"numbers", 5, 2}, {"numbers", 6, -1}};
    Session session(scenario);
    BPTR numbers = IDOS->Open("numbers", MODE_NEWFILE);
    EXPECT_TRUE(kalvory::put_number(numbers, 0));
    EXPECT_TRUE(kalvory::put_number(numbers, 4294967295u));
    EXPECT_TRUE(kalvory::put_number(numbers, 1000000));
    EXPECT_TRUE(kalvory::put_text(numbers, "")) << "nothing to write, and nothing lost";
    EXPECT_FALSE(kalvory::put_number(numbers, 123));
    EXPECT_FALSE(kalvory::put_text(numbers, "abc"));
    EXPECT_TRUE(kalvory::put_text(numbers, "d"));
    IDOS->Close(numbers);
    const auto& text = session.system().files().at("numbers");
    // The pieces are 0, 4294967295, 1000000, then 12 from the short write, nothing from the failed
    // one, and d.
    EXPECT_EQ(std::string(text.begin(), text.end()), "04294967295100000012d");
    // Collected before open_pam below adds Writes of its own. The lengths are those asked for, so
    // the short and the failed Write both show 3.
    std::vector<uint64_t> lengths;
    for (const Call& call : session.system().calls())
        if (call.name == "Write")
            lengths.push_back(call.words[1]);
    EXPECT_EQ(lengths, (std::vector<uint64_t>{1, 10, 7, 0, 3, 3, 1})) << "one Write each, the empty text included";

    BPTR file = kalvory::open_pam("out.pam", 640, 480);
    ASSERT_NE(file, 0);
    IDOS->Close(file);
    const auto& header = session.system().files().at("out.pam");
    EXPECT_EQ(std::string(header.begin(), header.end()),
              "P7\nWIDTH 640\nHEIGHT 480\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    EXPECT_EQ(header.size(), 69u);
    // Without a path the result is 0, the same handle value that put_row takes as no file.
    EXPECT_EQ(kalvory::open_pam(nullptr, 1, 1), 0);
    EXPECT_EQ(session.system().outstanding(), "");
}

TEST(SinkOutcome, ChecksumIsTheSameWithAPathWithoutOneAndWhenOpenFails)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool open_fails;
        int code;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"path", {"kalvory", "pic", "out.pam"}, false, RETURN_OK, "wrote out.pam\n"},
        {"no path", {"kalvory", "pic"}, false, RETURN_OK, ""},
        {"open fails", {"kalvory", "pic", "out.pam"}, true, RETURN_ERROR, "cannot write out.pam\n"},
    };
    // Runs the cases once for the default scenario and once for the planar one, so both ways of
    // producing rows are held to the same rule.
    for (Scenario base : {Scenario{}, planar_scenario()}) {
        // Holds the pixels line of the first case, and the later cases must repeat it exactly. It
        // starts anew for each scenario because the pictures may differ.
        std::optional<std::string> pixels;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", class " << base.picture_class->version);
            Scenario scenario = base;
            scenario.open_fails = c.open_fails;
            scripted::Run run(scenario, c.arguments);
            EXPECT_EQ(run.code, c.code);
            // Without a path there is no outcome line, so the pixels line is the last one;
            // otherwise it is the last but one.
            std::string last = c.outcome.empty() ? run.lines.back() : run.lines[run.lines.size() - 2];
            ASSERT_EQ(last.substr(0, 8), "pixels: ");
            if (!pixels)
                pixels = last;
            EXPECT_EQ(last, *pixels);
            if (!c.outcome.empty()) {
                EXPECT_EQ(run.lines.back(), c.outcome);
            }
            if (c.arguments.size() == 2) {
                EXPECT_TRUE(run.named("Open").empty());
            }
            if (c.open_fails) {
                // A failed Open leaves no handle, so nothing may be written to it or closed.
                EXPECT_TRUE(run.named("Write").empty() && run.named("Close").empty());
            }
            expect_tidy(run);
        }
    }
}

TEST(SinkOutcome, FailedOrShortRowWriteStillWritesTheLaterRows)
{
    // Four rows of two pixels: the header takes writes 1 to 5, the rows 6 to 9.
    struct Case {
        const char* name;
        WriteFault fault;
        size_t lost;  // bytes of the faulted row that never reach the file
    };
    // A row is 8 bytes. A Write that reports 3 leaves 5 lost, and results of -1 and 0 both lose
    // the whole row.
    const std::vector<Case> cases = {
        {"second row fails", {"out.pam", 7, -1}, 8},
        {"second row short", {"out.pam", 7, 3}, 5},
        {"last row writes nothing", {"out.pam", 9, 0}, 8},
        {"first row one byte short", {"out.pam", 6, 7}, 1},
    };
    for (Scenario base : {Scenario{}, planar_scenario()}) {
        // The picture grows to four rows in every source at once: the header, the BitMap and the
        // ARGB data, which needs 2 * 4 * 4 = 32 bytes. Setting them together lets one loop serve
        // both scenarios.
        base.header->bmh_Height = 4;
        base.bitmap->rows = 4;
        base.argb->resize(2 * 4 * 4, 0x5A);
        scripted::Run clean(base, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(clean.code, RETURN_OK);
        const auto& full = clean.files.at("out.pam");
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", class " << base.picture_class->version);
            Scenario scenario = base;
            scenario.write_faults = {c.fault};
            scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
            // Proves that the fault was really met; a wrong Write number would otherwise leave it
            // unused.
            EXPECT_EQ(run.faults.size(), 1u);
            EXPECT_EQ(run.code, RETURN_ERROR);
            EXPECT_EQ(run.lines.back(), "cannot write out.pam\n");
            // The checksum covers the rows as produced, not as stored, so a lost write does not
            // change this line.
            EXPECT_EQ(run.lines[run.lines.size() - 2], clean.lines[clean.lines.size() - 2]) << "full count, same sum";
            // Five for the header and four for the rows: a failed row is neither repeated nor
            // allowed to end the loop.
            EXPECT_EQ(run.named("Write").size(), 9u);
            EXPECT_EQ(run.named("Close").size(), 1u);
            // The file holds everything but what the faulted write lost, the rows after it included.
            size_t row_start = pam_header(2, 4).size() + (c.fault.nth - 6) * 8;
            std::vector<uint8_t> expected(full.begin(), full.begin() + long(row_start + 8 - c.lost));
            expected.insert(expected.end(), full.begin() + long(row_start + 8), full.end());
            EXPECT_EQ(run.files.at("out.pam"), expected);
            expect_tidy(run);
        }
    }
}

// Tries each of the five header Writes with both an error and a result of zero bytes.
TEST(SinkOutcome, HeaderWriteFaultsFailTheFile)
{
    // A file without its whole header is no PAM: it is closed at once, no row goes to it, and the run
    // ends as if it could not be opened, with the whole picture still checksummed.
    scripted::Run clean(Scenario{}, {"kalvory", "pic", "out.pam"});
    for (uint32_t nth : {1u, 2u, 3u, 4u, 5u}) {
        for (int32_t result : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << "header write " << nth << " gives " << result);
            Scenario scenario;
            scenario.write_faults = {{"out.pam", nth, result}};
            scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
            EXPECT_EQ(run.code, RETURN_ERROR);
            EXPECT_EQ(run.lines.back(), "cannot write out.pam\n");
            EXPECT_EQ(run.lines.rbegin()[1], clean.lines.rbegin()[1]);
            // The header stops at the piece that failed, so the number of Writes equals the number
            // of the faulted one.
            EXPECT_EQ(run.named("Write").size(), nth);
            EXPECT_EQ(run.named("Close").size(), 1u);
        }
    }
}

TEST(SinkOutcome, FailedCloseIsAFailedWrite)
{
    // Every row reached the file, but the Close that should have kept them failed.
    for (Scenario base : {Scenario{}, planar_scenario()}) {
        SCOPED_TRACE(testing::Message() << "class " << base.picture_class->version);
        scripted::Run clean(base, {"kalvory", "pic", "out.pam"});
        ASSERT_EQ(clean.code, RETURN_OK);
        Scenario scenario = base;
        scenario.close_fails = true;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.faults, std::vector<std::string>{"Close of out.pam"});
        EXPECT_EQ(run.code, RETURN_ERROR);
        // Addresses printed in the report can differ between two runs, so they are taken out
        // before comparing. Only the outcome line may change.
        auto expected = without_addresses(clean.lines);
        expected.back() = "cannot write out.pam\n";
        EXPECT_EQ(without_addresses(run.lines), expected) << "the pixels line first, as after a failed row";
        // The last two of these calls print the pixels line and the outcome, so the third from the
        // end has to be the Close. Its result must be known before the outcome is chosen.
        EXPECT_EQ(run.trace({"Close", "Printf"}).rbegin()[2], "Close(out.pam)") << "closed before the pixels line";
        EXPECT_EQ(run.files, clean.files);
        expect_tidy(run);

        // Without a file there is nothing to close, and nothing to fail.
        scripted::Run no_path(scenario, {"kalvory", "pic"});
        // The scenario still says that Close fails, so success here shows that no Close was tried.
        EXPECT_EQ(no_path.code, RETURN_OK);
        EXPECT_TRUE(no_path.faults.empty());
    }
}

TEST(SinkOutcome, ExistingFileIsReplaced)
{
    Scenario scenario;
    // The new file is 65 header bytes plus 16 pixel bytes, far shorter than the 500 bytes in place
    // before, so an Open that kept the old contents would leave a tail of sevens behind.
    scenario.files = {{"out.pam", std::vector<uint8_t>(500, 7)}};
    scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
    ASSERT_EQ(run.code, RETURN_OK);
    auto image = support::parse_netpbm(run.files.at("out.pam"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x70, 0x80, 0x90, 0xFF,
                                                 0xA0, 0xB0, 0xC0, 0xFF}));
}

}  // namespace

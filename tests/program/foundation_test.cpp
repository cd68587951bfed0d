// The run driver's command line, its libraries and their release, the console's Printf, and the two
// service wrappers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include "kalvory.h"
#include "platform/services.h"
#include "support/checks.h"

using namespace scripted;

namespace {

// The expected texts keep their line ends, because the run's recorded lines are compared with the
// "\n" still on them.
const std::string USAGE = "usage: kalvory <picture> [<out.pam>]\n";
const std::string NO_DATATYPES = "no datatypes.library\n";
const std::string NO_INTERFACE = "no datatypes or intuition interface\n";

TEST(FoundationCommandLine, WrongArgumentCountsPrintUsageAndOpenNothing)
{
    // The counts include the program name, so one or two arguments mean two or three entries. The
    // cases lie on both sides of that, down to a list with no program name at all.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"kalvory"},
        {"kalvory", "a", "b", "c"},
        {"kalvory", "a", "b", "c", "d"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        scripted::Run run(Scenario{}, arguments);
        EXPECT_EQ(run.code, RETURN_FAIL);
        EXPECT_EQ(run.lines, std::vector<std::string>{USAGE});
        // The trace keeps just the calls with these three names. If it is as long as the full call
        // list, no other call was made, so no library was opened for a wrong command line.
        EXPECT_EQ(run.trace({"Printf", "Output", "Flush"}).size(), run.calls.size()) << "only the line";
        expect_tidy(run);
    }
}

TEST(FoundationCommandLine, OneOrTwoArgumentsAreNeverUsage)
{
    // An empty last_line marks a run without an output path. Such a run has no outcome line, so
    // its last line is the one that starts with "pixels: ".
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> files;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {{"kalvory", "pic"}, {}, ""},
        // Whatever their text, the first names the picture and the second the output file.
        {{"kalvory", "-h"}, {}, ""},
        {{"kalvory", "pic", "out.pam"}, {"out.pam"}, "wrote out.pam\n"},
        {{"kalvory", "usage", "-h"}, {"-h"}, "wrote -h\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        scripted::Run run(Scenario{}, c.arguments);
        EXPECT_EQ(run.code, RETURN_OK);
        EXPECT_EQ(run.text().find("usage"), std::string::npos);
        ASSERT_EQ(run.named("NewDTObject").size(), 1u);
        // The first text recorded for NewDTObject is the picture's name. Here "-h" and "usage"
        // must arrive unchanged, not be read as options.
        EXPECT_EQ(run.named("NewDTObject")[0]->texts[0], c.arguments[1]);
        EXPECT_EQ(run.opened_files, c.files);
        if (c.last_line.empty()) {
            EXPECT_EQ(run.lines.back().substr(0, 8), "pixels: ") << "no outcome line without a path";
        } else {
            EXPECT_EQ(run.lines.back(), c.last_line);
        }
        expect_tidy(run);
    }
}

TEST(FoundationLibraries, OpensWhatTheProgramNeedsInOrder)
{
    scripted::Run run(Scenario{}, {"kalvory", "pic"});
    ASSERT_EQ(run.code, RETURN_OK);
    auto opens = run.named("OpenLibrary");
    auto interfaces = run.named("GetInterface");
    ASSERT_GE(opens.size(), 2u);
    ASSERT_EQ(interfaces.size(), 2u);
    // The order matters as much as the set: each library's interface is fetched before the next
    // library is opened, and the picture class comes last, with no interface asked of it.
    EXPECT_EQ(run.trace({"OpenLibrary", "GetInterface"}),
              (std::vector<std::string>{"OpenLibrary(datatypes.library)", "GetInterface(datatypes.library, main)",
                                        "OpenLibrary(intuition.library)", "GetInterface(intuition.library, main)",
                                        "OpenLibrary(datatypes/picture.datatype)"}));
    // The recorded word of an OpenLibrary call is the lowest version the program accepts: 39 for
    // datatypes and 50 for intuition.
    EXPECT_EQ(opens[0]->words, std::vector<uint64_t>{39});
    EXPECT_EQ(opens[1]->words, std::vector<uint64_t>{50});
    // Interface "main", version 1, no tag list.
    EXPECT_EQ(interfaces[0]->words, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(interfaces[1]->words, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(run.releases(), full_release());
}

TEST(FoundationLibraries, MissingDatatypesOpensNothingElse)
{
    // The library is either absent or one version too old. For 38.99 the high revision does not
    // make up for a version below 39.
    for (auto version : std::vector<std::optional<LibraryVersion>>{std::nullopt, LibraryVersion{38, 99}}) {
        Scenario scenario;
        scenario.datatypes = version;
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_FAIL);
        EXPECT_EQ(run.lines, std::vector<std::string>{NO_DATATYPES});
        EXPECT_EQ(run.trace({"OpenLibrary", "GetInterface"}),
                  std::vector<std::string>{"OpenLibrary(datatypes.library)"});
        // A library that failed to open must not be closed, so a run that stops here has nothing
        // to release.
        EXPECT_TRUE(run.releases().empty());
        EXPECT_TRUE(run.files.empty());
        expect_tidy(run);
    }
    // The lowest version that will do, with revision 0: together with 38.99 above, this pins the
    // limit from both sides.
    Scenario oldest;
    oldest.datatypes = LibraryVersion{39, 0};
    EXPECT_EQ(scripted::Run(oldest, {"kalvory", "pic"}).code, RETURN_OK);
}

TEST(FoundationLibraries, MissingInterfaceReleasesExactlyWhatWasObtained)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&)> change;
        std::vector<std::string> releases;
    };
    // Releases run in the reverse of the order of acquiring. A null datatypes interface does not
    // stop the program from going on to intuition, so the first case still has intuition's
    // interface and library to give back. A null interface is not dropped, but the library it was
    // asked of is still closed.
    const std::vector<Case> cases = {
        {"datatypes interface null",
         [](Scenario& s) { s.datatypes_interface = false; },
         {"DropInterface(intuition.library)", "CloseLibrary(intuition.library)", "CloseLibrary(datatypes.library)"}},
        {"intuition missing",
         [](Scenario& s) { s.intuition.reset(); },
         {"DropInterface(datatypes.library)", "CloseLibrary(datatypes.library)"}},
        {"intuition too old",
         [](Scenario& s) {
             // One version below the 50 the program asks for, so this must behave just like a
             // missing library.
             s.intuition = LibraryVersion{49, 9};
         },
         {"DropInterface(datatypes.library)", "CloseLibrary(datatypes.library)"}},
        {"intuition interface null",
         [](Scenario& s) { s.intuition_interface = false; },
         {"CloseLibrary(intuition.library)", "DropInterface(datatypes.library)", "CloseLibrary(datatypes.library)"}},
        {"both interfaces null",
         [](Scenario& s) {
             s.datatypes_interface = false;
             s.intuition_interface = false;
         },
         {"CloseLibrary(intuition.library)", "CloseLibrary(datatypes.library)"}},
        {"datatypes interface null and intuition missing",
         [](Scenario& s) {
             s.datatypes_interface = false;
             s.intuition.reset();
         },
         {"CloseLibrary(datatypes.library)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        c.change(scenario);
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, RETURN_FAIL);
        EXPECT_EQ(run.lines, std::vector<std::string>{NO_INTERFACE});
        EXPECT_EQ(run.releases(), c.releases);
        // No interface is asked of a library that did not open.
        auto opens = run.named("OpenLibrary");
        // A recorded result of 0 is a failed open. With a null datatypes interface and no
        // intuition, two opens are recorded, one succeeds, and one GetInterface call is expected,
        // although it returns null.
        EXPECT_EQ(
            run.named("GetInterface").size(),
            size_t(std::count_if(opens.begin(), opens.end(), [](const Call* open) { return open->result != 0; })));
        EXPECT_TRUE(run.named("NewDTObject").empty());
        EXPECT_TRUE(run.files.empty());
        expect_tidy(run);
    }
}

TEST(FoundationRelease, EveryExitAfterOpeningReleasesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&)> change;
        int code;
        bool object;
    };
    // Each case leaves the program at a different point. The size case is 32768 by 32768 pixels,
    // which at four bytes a pixel makes 4294967296 bytes, one more than a 32-bit size can hold.
    const std::vector<Case> cases = {
        {"true colour", [](Scenario&) {}, RETURN_OK, true},
        {"planar",
         [](Scenario& s) {
             s.picture_class = LibraryVersion{42, 0};
         },
         RETURN_OK, true},
        {"no picture", [](Scenario& s) { s.makes_object = false; }, RETURN_ERROR, false},
        {"no header", [](Scenario& s) { s.header.reset(); }, RETURN_ERROR, true},
        {"no memory for the pixels", [](Scenario& s) { s.fail_alloc = 1; }, RETURN_ERROR, true},
        {"picture too large", [](Scenario& s) { s.header->bmh_Width = s.header->bmh_Height = 32768; }, RETURN_ERROR,
         true},
        {"write fails",
         [](Scenario& s) {
             // Five writes make up the header, so the sixth is the first row: the file is already
             // open and partly written when the fault comes.
             s.write_faults = {WriteFault{"out.pam", 6, -1}};
         },
         RETURN_ERROR, true},
        {"open fails", [](Scenario& s) { s.open_fails = true; }, RETURN_ERROR, true},
        {"planar without BitMap",
         [](Scenario& s) {
             // Without a picture class the version reads as 0, which selects the planar path, the
             // one that needs the BitMap.
             s.picture_class.reset();
             s.bitmap.reset();
         },
         RETURN_ERROR, true},
        {"planar without row buffer",
         [](Scenario& s) {
             // On the planar path the first allocation is the row buffer, while in the earlier
             // case with the same fail_alloc it is the pixel memory.
             s.picture_class.reset();
             s.fail_alloc = 1;
         },
         RETURN_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        c.change(scenario);
        // All cases get an output path, since the open and write faults could not fire without
        // one.
        scripted::Run run(scenario, {"kalvory", "pic", "out.pam"});
        EXPECT_EQ(run.code, c.code);
        // The object flag tells whether NewDTObject succeeded. If it did not, there is no object
        // to dispose of, and the shorter release is expected.
        EXPECT_EQ(run.releases(), c.object ? full_release() : release_without_object());
        // The release is the end of the run.
        ASSERT_GE(run.calls.size(), run.releases().size());
        EXPECT_EQ(run.calls.back().str(), "CloseLibrary(datatypes.library)");
        if (c.object) {
            // The object disposed of must be the very one that NewDTObject returned.
            EXPECT_EQ(run.named("DisposeDTObject")[0]->words,
                      std::vector<uint64_t>{run.named("NewDTObject")[0]->result});
        }
        expect_tidy(run);
    }
}

TEST(FoundationPrintf, RendersEachConversion)
{
    // Each Printf is recorded with its format as the first text and the rendered result as the
    // second, so the rendering can be checked without flushing.
    Session session(Scenario{});
    const int local = 0;
    IDOS->Printf("%02ld|%02ld|%02ld\n", int32_t{7}, int32_t{0}, int32_t{123});
    IDOS->Printf("%08lx|%08lx|%lx\n", uint32_t{0xABC}, uint32_t{0xDC954658}, uint32_t{0});
    // The argument's own type decides the sign under %ld: the uint32_t 4294967295 must not come
    // out as -1.
    IDOS->Printf("%ld|%ld|%ld\n", int32_t{-5}, std::numeric_limits<int32_t>::min(), uint32_t{4294967295u});
    IDOS->Printf("%s: %s\n", "pic", "");
    IDOS->Printf("%lx\n", &local);
    const auto& calls = session.system().calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"%02ld|%02ld|%02ld\n", "07|00|123\n"}));
    EXPECT_EQ(calls[1].texts[1], "00000abc|dc954658|0\n");
    EXPECT_EQ(calls[2].texts[1], "-5|-2147483648|4294967295\n");
    EXPECT_EQ(calls[3].texts[1], "pic: \n");
    // An address goes out whole, not cut to 32 bits.
    EXPECT_EQ(calls[4].texts[1], hex(address(&local)) + "\n");
    // Below 4 GiB an address cut to 32 bits would look the same as a whole one, and the check
    // above would prove nothing.
    EXPECT_GT(address(&local), uint64_t{0xFFFFFFFF}) << "this check needs an address above 4 GiB";
    // Nothing reaches the console before a flush.
    EXPECT_TRUE(session.system().lines().empty());
    IDOS->Flush(IDOS->Output());
    // Five Printf calls give one entry, because an entry is what one Flush sends out, not one line
    // of text.
    EXPECT_EQ(session.system().lines().size(), 1u);
}

// A call that bypasses the compile-time check, as only a fault could.
void print_mismatched()
{
    // A text packed for %ld, which wants a number. Printf would refuse this pair at compile time,
    // so the packed argument goes to VPrintf directly.
    FormatArg text = format_detail::pack("seven");
    IDOS->VPrintf("%ld\n", {&text, 1});
}

TEST(FoundationPrintf, MismatchRendersNothingAndFailsTheTest)
{
    Session session(Scenario{});
    // The macro passes only if the call raises exactly one non-fatal failure containing this text,
    // so the expected failure does not fail this test.
    EXPECT_NONFATAL_FAILURE(print_mismatched(), "Printf cannot render");
}

TEST(FoundationServices, GetMemoryAsksForAZeroedSharedBlock)
{
    Session session(Scenario{});
    // A request for 0 bytes must also give a block that is not null, and it is freed like the
    // others.
    for (uint32_t size : {0u, 1u, 37u}) {
        auto* block = static_cast<uint8_t*>(kalvory::get_memory(size));
        ASSERT_NE(block, nullptr);
        const Call& call = session.system().calls().back();
        EXPECT_EQ(call.name, "AllocVecTags");
        EXPECT_EQ(call.words, std::vector<uint64_t>{size});
        EXPECT_EQ(call.tags, (std::vector<std::pair<uint32_t, uint64_t>>{
                                 {AVT_Type, MEMF_SHARED}, {AVT_ClearWithValue, 0}, {TAG_DONE, 0}}));
        for (uint32_t i = 0; i < size; i++)
            ASSERT_EQ(block[i], 0) << "byte " << i;
        IExec->FreeVec(block);
    }
    EXPECT_EQ(session.system().outstanding(), "");

    // The new session counts allocations from its own start, so its first one fails whatever was
    // allocated above, and get_memory hands the null on to its caller.
    Scenario failing;
    failing.fail_alloc = 1;
    Session failed(failing);
    EXPECT_EQ(kalvory::get_memory(16), nullptr);
}

TEST(FoundationServices, TicksCountFiftiethsSinceMidnight)
{
    Scenario scenario;
    // Each entry is a day, a minute of the day and a tick within the minute, and each reading
    // takes the next entry. A minute has 3000 ticks, so {0, 12, 34} gives 36034. The third entry
    // is the last tick of a day, 4319999, and day 9999 adds nothing to it.
    scenario.clock = {{0, 0, 0}, {0, 12, 34}, {9999, 1439, 2999}, {3, 0, 49}};
    Session session(scenario);
    EXPECT_EQ(kalvory::ticks(), 0);
    EXPECT_EQ(kalvory::ticks(), 12 * 3000 + 34);
    EXPECT_EQ(kalvory::ticks(), 1439 * 3000 + 2999) << "the day is not counted";
    EXPECT_EQ(kalvory::ticks(), 49);
    EXPECT_EQ(session.system().calls().size(), 4u) << "one DateStamp per reading";
}

}  // namespace

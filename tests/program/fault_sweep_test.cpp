// Fault sweeps: the whole program run once for each allocation, write, library open and interface that can
// fail, until the fault no longer fires. Every run ends in the success of the clean run or in exactly the
// failure that the program gives for that fault, with everything released in the release order.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "kalvory.h"
#include "support/checks.h"

using namespace scripted;

namespace {

// No sweep of this program reaches this many faults; meeting it means a fault that never stops firing.
constexpr uint32_t SWEEP_LIMIT = 64;
// open_pam writes the header in five pieces before the first row.
constexpr uint32_t HEADER_WRITES = 5;

struct Base {
    const char* name;
    Scenario scenario;
    std::vector<std::string> arguments;
    bool true_colour;
};

std::vector<Base> bases()
{
    Scenario true_colour;
    true_colour.header->bmh_Height = 3;
    true_colour.argb->resize(2 * 3 * 4, 0x33);
    true_colour.bitmap->rows = 3;
    Scenario planar = planar_scenario();
    planar.header->bmh_Height = 3;
    planar.bitmap->rows = 3;
    return {
        {"true colour to a file", true_colour, {"kalvory", "pic", "out.pam"}, true},
        {"true colour", true_colour, {"kalvory", "pic"}, true},
        {"planar to a file", planar, {"kalvory", "pic", "out.pam"}, false},
        {"planar", planar, {"kalvory", "pic"}, false},
    };
}

bool has_path(const Base& base)
{
    return base.arguments.size() == 3;
}

std::vector<std::string> first(const std::vector<std::string>& lines, size_t count)
{
    return {lines.begin(), lines.begin() + long(std::min(count, lines.size()))};
}

// "wrote" is claimed only when every row was written whole, and then the file is the clean run's.
void expect_honest_outcome(const scripted::Run& run, const scripted::Run& clean)
{
    if (run.lines.empty() || run.lines.back().rfind("wrote ", 0) != 0)
        return;
    auto writes = run.named("Write");
    for (size_t i = HEADER_WRITES; i < writes.size(); i++)
        EXPECT_EQ(writes[i]->result, writes[i]->words[1]) << "row write " << i - HEADER_WRITES << " fell short";
    EXPECT_EQ(writes.size(), clean.named("Write").size());
}

// One kind of fault, swept over every position at which it can fire: how to arm it at position n, what a run
// that it hit must show, how many positions there are, and whether the sweep needs an output file.
struct Sweep {
    const char* name;
    std::vector<int32_t> variants;  // a value the fault takes (a Write's result), or just {0}
    std::function<void(Scenario&, uint32_t n, int32_t variant)> arm;
    std::function<void(const Base&, const scripted::Run& run, const scripted::Run& clean, uint32_t n)> expect_hit;
    std::function<void(const scripted::Run& run, const scripted::Run& clean)> expect_missed;
    uint32_t positions;  // the n at which the fault first no longer fires
    const char* positions_are;
    bool needs_path = false;
};

void expect_allocation_hit(const Base& base, const scripted::Run& run, const scripted::Run& clean, uint32_t)
{
    EXPECT_EQ(run.code, RETURN_ERROR);
    EXPECT_TRUE(run.opened_files.empty());
    if (base.true_colour) {
        auto expected = first(clean.lines, 5);
        expected.push_back("no memory for the pixels\n");
        EXPECT_EQ(without_addresses(run.lines), without_addresses(expected));
    } else {
        auto expected = first(clean.lines, 7);
        expected.push_back(pixels_line(24, 0x811C9DC5));
        expected.push_back(has_path(base) ? "cannot write out.pam\n" : "cannot write rows: no memory for a row\n");
        EXPECT_EQ(without_addresses(run.lines), without_addresses(expected));
    }
}

void expect_write_hit(const Base&, const scripted::Run& run, const scripted::Run& clean, uint32_t n)
{
    expect_honest_outcome(run, clean);
    // A failed header piece closes the file at once; after a failed row every later row is still written.
    // Either way the checksum and the byte count are the clean run's.
    EXPECT_EQ(run.named("Write").size(), n <= HEADER_WRITES ? n : clean.named("Write").size());
    auto expected = first(clean.lines, clean.lines.size() - 1);
    expected.push_back("cannot write out.pam\n");
    EXPECT_EQ(run.code, RETURN_ERROR);
    EXPECT_EQ(without_addresses(run.lines), without_addresses(expected));
}

void expect_library_hit(const Base& base, const scripted::Run& run, const scripted::Run&, uint32_t n)
{
    EXPECT_TRUE(run.named("Write").empty() || run.code == RETURN_OK);
    const std::string failed = run.named("OpenLibrary")[n - 1]->texts[0];
    if (failed == "datatypes.library") {
        EXPECT_EQ(run.lines, std::vector<std::string>{"no datatypes.library\n"});
        EXPECT_EQ(run.code, RETURN_FAIL);
    } else if (failed == "intuition.library") {
        EXPECT_EQ(run.lines, std::vector<std::string>{"no datatypes or intuition interface\n"});
        EXPECT_EQ(run.code, RETURN_FAIL);
    } else {
        // No class library reads as version 0: the planar path, which this picture also has.
        EXPECT_EQ(failed, "datatypes/picture.datatype");
        EXPECT_EQ(run.lines[0], "picture.datatype 0.0\n");
        EXPECT_EQ(run.named("NewDTObject")[0]->tags[3], (std::pair<uint32_t, uint64_t>{PDTA_DestMode, 0}));
        EXPECT_EQ(run.named("DoDTMethodA").size(), 1u);
        EXPECT_EQ(run.code, RETURN_OK);
        EXPECT_EQ(run.lines.back().substr(0, 6), has_path(base) ? "wrote " : "pixels");
    }
}

void expect_interface_hit(const Base&, const scripted::Run& run, const scripted::Run&, uint32_t)
{
    EXPECT_EQ(run.lines, std::vector<std::string>{"no datatypes or intuition interface\n"});
    EXPECT_EQ(run.code, RETURN_FAIL);
    EXPECT_TRUE(run.files.empty());
}

std::vector<Sweep> sweeps()
{
    return {
        {"EveryAllocation",
         {0},
         [](Scenario& s, uint32_t n, int32_t) { s.fail_alloc = n; },
         expect_allocation_hit,
         [](const scripted::Run& run, const scripted::Run&) { EXPECT_EQ(run.code, RETURN_OK); },
         2,
         "the pixel memory is the one allocation"},
        {"EveryWrite",
         {-1, 0},
         [](Scenario& s, uint32_t n, int32_t result) {
             s.write_faults = {{"out.pam", n, result}};
         },
         expect_write_hit,
         [](const scripted::Run& run, const scripted::Run& clean) {
             expect_honest_outcome(run, clean);
             EXPECT_EQ(run.files, clean.files);
         },
         HEADER_WRITES + 3 + 1,
         "five header writes and three rows",
         true},
        {"EveryLibraryOpen",
         {0},
         [](Scenario& s, uint32_t n, int32_t) { s.fail_open_library = n; },
         expect_library_hit,
         nullptr,
         4,
         "datatypes, intuition and the picture class"},
        {"EveryInterface",
         {0},
         [](Scenario& s, uint32_t n, int32_t) { s.fail_get_interface = n; },
         expect_interface_hit,
         nullptr,
         3,
         "the two interfaces"},
    };
}

// Names the sweep in test output, in place of its bytes.
void PrintTo(const Sweep& sweep, std::ostream* out)
{
    *out << sweep.name;
}

class FaultSweep : public testing::TestWithParam<Sweep> {};

// For each base run, fails position n = 1, 2, ... until the fault no longer fires. Every run is tidy; a hit
// run shows exactly the failure for that fault, and the first missed one is the clean run.
TEST_P(FaultSweep, EndsInSuccessOrItsOwnFailure)
{
    const Sweep& sweep = GetParam();
    for (const Base& base : bases()) {
        if (sweep.needs_path && !has_path(base))
            continue;
        for (int32_t variant : sweep.variants) {
            SCOPED_TRACE(testing::Message() << base.name << ", variant " << variant);
            scripted::Run clean(base.scenario, base.arguments);
            ASSERT_EQ(clean.code, RETURN_OK);
            uint32_t n = 1;
            for (; n < SWEEP_LIMIT; n++) {
                SCOPED_TRACE(n);
                Scenario scenario = base.scenario;
                sweep.arm(scenario, n, variant);
                scripted::Run run(scenario, base.arguments);
                expect_tidy(run);
                if (run.faults.empty()) {
                    EXPECT_EQ(without_addresses(run.lines), without_addresses(clean.lines));
                    if (sweep.expect_missed)
                        sweep.expect_missed(run, clean);
                    break;
                }
                sweep.expect_hit(base, run, clean, n);
            }
            EXPECT_EQ(n, sweep.positions) << sweep.positions_are;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, testing::ValuesIn(sweeps()),
                         [](const testing::TestParamInfo<Sweep>& param) { return param.param.name; });

}  // namespace

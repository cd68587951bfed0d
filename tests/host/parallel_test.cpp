// Passes split into parts side by side: how many parts, and that each runs once and is done on return.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "base/parallel.h"
#include "support/one_core.h"

namespace {

constexpr size_t MIB = size_t{1} << 20;

// One part for each part's length of the pass, at least one, no more than four or the cores.
TEST(ParallelParts, OneForEachPartsLengthUpToTheCoresAndFour)
{
    const unsigned cores = host::usable_cores();
    struct Case {
        size_t bytes;
        size_t part_bytes;
        unsigned wanted;
    };
    const Case cases[] = {
        {0, 8 * MIB, 1},  {8 * MIB - 1, 8 * MIB, 1}, {8 * MIB, 8 * MIB, 1},  {24 * MIB + 1, 8 * MIB, 3},
        {64 * MIB, 8 * MIB, 4}, {size_t{1} << 40, 8 * MIB, 4}, {64 * MIB, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::parts_for(c.bytes, c.part_bytes), std::min(c.wanted, cores))
            << c.bytes << " bytes in parts of " << c.part_bytes;

    EXPECT_EQ(support::on_one_core([] { return host::parts_for(64 * MIB, 8 * MIB); }), 1u)
        << "a process held to one core";
}

// The parts of a range meet end to start and cover it once, every one but the last a whole number of units:
// for lengths a unit short of, at and past a multiple, and shorter than the parts.
TEST(ParallelParts, RangesCoverTheWholeOnceInWholeUnits)
{
    for (const size_t unit : {size_t{1}, size_t{4096}, size_t{2} << 20})
        for (const size_t total :
             {size_t{0}, size_t{3}, unit * 12 - 1, unit * 12, unit * 12 + 1, (size_t{64} << 20) + 4096})
            for (unsigned parts = 1; parts <= host::MOST_PARTS; parts++) {
                SCOPED_TRACE(testing::Message() << total << " in " << parts << " parts of units of " << unit);
                size_t next = 0;
                for (unsigned index = 0; index < parts; index++) {
                    const host::PartRange range = host::part_range(total, parts, index, unit);
                    ASSERT_EQ(range.start, next);
                    ASSERT_LE(range.end, total);
                    if (range.end < total) {
                        EXPECT_EQ((range.end - range.start) % unit, 0u) << "part " << index;
                    }
                    next = range.end;
                }
                EXPECT_EQ(next, total);
            }
}

// Every part runs once, part 0 on the caller, the others on threads of their own, and all are done when
// run_parts returns; a count past four, or of none, is held to four or one.
TEST(ParallelParts, EachPartRunsOnceAndIsDoneOnReturn)
{
    for (const unsigned parts : {0u, 1u, 3u, 4u, 9u}) {
        SCOPED_TRACE(parts);
        std::array<std::atomic<int>, host::MOST_PARTS + 1> runs{};
        std::array<std::thread::id, host::MOST_PARTS> threads{};
        host::run_parts(parts, [&](unsigned part) {
            ASSERT_LT(part, host::MOST_PARTS);
            threads[part] = std::this_thread::get_id();
            // Long enough that a part not waited for would still be running.
            std::this_thread::sleep_for(std::chrono::milliseconds(part * 5));
            runs[part]++;
        });
        const unsigned expected = std::clamp(parts, 1u, host::MOST_PARTS);
        for (unsigned part = 0; part <= host::MOST_PARTS; part++)
            EXPECT_EQ(runs[part].load(), part < expected ? 1 : 0) << "part " << part;
        EXPECT_EQ(threads[0], std::this_thread::get_id());
        for (unsigned part = 1; part < expected; part++)
            EXPECT_NE(threads[part], std::this_thread::get_id()) << "part " << part;
    }
}

}  // namespace

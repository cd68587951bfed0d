// The decoders' threads: as many as the cores the process may run on, not the machine's.
#include <gtest/gtest.h>

#include <sched.h>

#include "base/cores.h"

namespace {

// A process held to one core (taskset, a container's limit) gets one thread, however many the machine has.
TEST(DecoderCores, TheProcessesAffinityNotTheMachine)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(host::usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before))
        first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(host::usable_cores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace

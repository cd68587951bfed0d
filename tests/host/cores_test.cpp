// The decoders' threads: as many as the cores the process may run on, not the machine's.
#include <gtest/gtest.h>

#include <sched.h>

#include "base/cores.h"
#include "support/one_core.h"

namespace {

// A process held to one core (taskset, a container's limit) gets one thread, however many the machine has.
TEST(DecoderCores, TheProcessesAffinityNotTheMachine)
{
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    EXPECT_EQ(host::usable_cores(), static_cast<unsigned>(CPU_COUNT(&cores)));
    EXPECT_EQ(support::on_one_core([] { return host::usable_cores(); }), 1u);
}

}  // namespace

// Work run with the process held to one core (its first), as taskset or a container's limit would hold it;
// the affinity it had is put back after.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

namespace support {

template <typename Work>
auto on_one_core(Work work)
{
    cpu_set_t all;
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto result = work();
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    return result;
}

}  // namespace support

// How many cores the host's threads and a decoder's may use: those the process may run on (its affinity,
// which a container's or taskset's limit sets), not every core of the machine, which would only queue
// threads behind one another.
#pragma once

#include <sched.h>

#include <thread>

namespace host {

inline unsigned usable_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace host

// For a library whose failures say nothing of their cause (libavif gives one result for any failure of
// its AV1 codec, out of memory or not): whether memory is short now, after the library gave back what it
// had. Address space for `bytes` is asked for and given back at once; no page of it is ever touched.
#pragma once

#include <sys/mman.h>

#include <cstddef>

namespace host {

inline bool memory_short(size_t bytes)
{
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return true;
    munmap(probe, bytes);
    return false;
}

}  // namespace host

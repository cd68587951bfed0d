// malloc's heap made ready, for a library about to take one big block from malloc and fill it as it goes:
// libwebp's lossless decoder takes the whole picture's ARGB, 64 MiB for 4096 x 4096, and writes it from
// the first row to the last over the whole decode. From malloc such a block is a fresh mapping whose pages
// fault in one at a time on the decoder's thread (16384 faults, about 20 ms of a 265 ms decode).
//
// While a HeapAhead lives, malloc serves every block from its heap (M_MMAP_MAX 0) and keeps what is freed
// there (M_TRIM_THRESHOLD): the heap is first grown by `bytes` whose pages are put in place in parts side
// by side, and given back to malloc, so that the library's block is carved from pages already there. When
// it ends, malloc's settings are glibc's defaults again and the heap's free memory goes back to the kernel
// (malloc_trim), so the block freed by the library costs no more of the peak than before. A library that
// takes less than `bytes`, or takes it in other pieces, leaves the rest unused until then: the hint costs
// memory, never a result. Under a sanitizer, whose allocator ignores mallopt, it does nothing.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/parallel.h"

namespace host {

// A sanitizer's allocator (AddressSanitizer's, ThreadSanitizer's, MemorySanitizer's) stands in for glibc's
// malloc and ignores mallopt.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool HEAP_AHEAD_WORKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool HEAP_AHEAD_WORKS = false;
#else
inline constexpr bool HEAP_AHEAD_WORKS = true;
#endif
#else
inline constexpr bool HEAP_AHEAD_WORKS = true;
#endif

class HeapAhead {
public:
    // Below this a block's faults cost too little to be worth the heap's growing.
    static constexpr size_t FROM_BYTES = size_t{16} << 20;

    explicit HeapAhead(size_t bytes)
    {
        if (!HEAP_AHEAD_WORKS || bytes < FROM_BYTES)
            return;
        if (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1) {
            restore();
            return;
        }
        active_ = true;
        auto* block = static_cast<uint8_t*>(std::malloc(bytes));
        if (block == nullptr)
            return;
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + page - 1) / page * page);
        const size_t length = (bytes - static_cast<size_t>(first - block)) / page * page;
        // A kernel that cannot leaves the pages to fault in, as they would have.
        put_pages_in_place(first, length, page);
        std::free(block);
    }
    ~HeapAhead()
    {
        if (active_) {
            restore();
            malloc_trim(0);
        }
    }
    HeapAhead(const HeapAhead&) = delete;
    HeapAhead& operator=(const HeapAhead&) = delete;

private:
    // glibc's own defaults.
    static constexpr int DEFAULT_MMAP_MAX = 65536;
    static constexpr int DEFAULT_TRIM_THRESHOLD = 128 * 1024;

    static void restore()
    {
        mallopt(M_MMAP_MAX, DEFAULT_MMAP_MAX);
        mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM_THRESHOLD);
    }

    bool active_ = false;
};

}  // namespace host

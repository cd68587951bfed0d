// malloc's heap made ready for one big block: the block has its pages in place while it lives, and once it is
// gone malloc maps big blocks afresh again.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/heap_ahead.h"

namespace {

// How many of the whole pages inside [block, block + bytes) are in memory, and how many there are.
std::pair<size_t, size_t> resident_pages(const void* block, size_t bytes)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) / page * page;
    std::vector<unsigned char> pages((end - start) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0)
        return {0, pages.size()};
    return {static_cast<size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })),
            pages.size()};
}

TEST(HeapAhead, TheLibrarysBlockFindsItsPagesInPlaceAndLaterBlocksAreMappedAfresh)
{
    if (!host::HEAP_AHEAD_WORKS)
        GTEST_SKIP() << "a sanitizer's allocator ignores mallopt";
    const size_t bytes = size_t{48} << 20;
    {
        const host::HeapAhead ready(bytes + (size_t{1} << 20));
        // A smaller block first, as a library's tables may come before its pixels.
        void* table = std::malloc(100000);
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        const auto [resident, pages] = resident_pages(block, bytes);
        EXPECT_EQ(resident, pages) << "pages left to fault in one at a time";
        std::free(block);
        std::free(table);
    }
    void* later = std::malloc(bytes);
    ASSERT_NE(later, nullptr);
    const auto [resident, pages] = resident_pages(later, bytes);
    EXPECT_LT(resident, pages / 2) << "malloc kept the heap's settings, or the heap was not given back";
    std::free(later);
}

// Below its threshold it changes nothing: a small library's block is malloc's as ever.
TEST(HeapAhead, ASmallBlockIsLeftToMalloc)
{
    if (!host::HEAP_AHEAD_WORKS)
        GTEST_SKIP() << "a sanitizer's allocator ignores mallopt";
    const size_t bytes = host::HeapAhead::FROM_BYTES - 1;
    const host::HeapAhead ready(bytes);
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    const auto [resident, pages] = resident_pages(block, bytes);
    EXPECT_LT(resident, pages / 2);
    std::free(block);
}

}  // namespace

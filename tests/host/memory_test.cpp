// The host's memory blocks, in each of their three kinds: from malloc, from the kernel on 4 KiB pages,
// and from the kernel on huge pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory.h"

namespace {

using host::HUGE_BLOCK_BYTES;
using host::MEDIUM_BLOCK_BYTES;

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

size_t whole_pages(size_t bytes)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Whether every page of [block, block + bytes) is mapped: mincore fails with ENOMEM on a range with a hole.
bool mapped(const void* block, size_t bytes)
{
    std::vector<unsigned char> pages(whole_pages(bytes) / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    return mincore(const_cast<void*>(block), whole_pages(bytes), pages.data()) == 0;
}

TEST(HostMemory, EveryKindOfBlockIsWholeZeroedWhenAskedAndGivenBackWhole)
{
    const size_t sizes[] = {1,
                            MEDIUM_BLOCK_BYTES - 1,
                            MEDIUM_BLOCK_BYTES,
                            HUGE_BLOCK_BYTES - 1,
                            HUGE_BLOCK_BYTES,
                            HUGE_BLOCK_BYTES + HUGE_PAGE_BYTES + 4097};
    for (const size_t bytes : sizes) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        auto* block = static_cast<uint8_t*>(host::allocate_block(bytes, true));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(std::all_of(block, block + bytes, [](uint8_t byte) { return byte == 0; }));
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[bytes - 1], 0xA5);
        if (bytes >= HUGE_BLOCK_BYTES) {
            // Huge pages need the block to start on their boundary; the rest of the mapping made to find
            // it is given back, so that the block is all that freeing it has to unmap.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE_BYTES, 0u);
            // The mapping was a huge page longer than the block, and ended past it whatever its start.
            EXPECT_TRUE(mapped(block, bytes));
            EXPECT_FALSE(mapped(block + whole_pages(bytes), 1));
            host::free_block(block, bytes);
            EXPECT_FALSE(mapped(block, bytes));
            EXPECT_EQ(errno, ENOMEM);
        } else if (bytes >= MEDIUM_BLOCK_BYTES) {
            EXPECT_TRUE(mapped(block, bytes));
            host::free_block(block, bytes);
            EXPECT_FALSE(mapped(block, bytes));
        } else {
            host::free_block(block, bytes);
        }
    }
}

}  // namespace

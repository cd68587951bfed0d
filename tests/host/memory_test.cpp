// The host's memory blocks, in each of their three kinds: from malloc, from the kernel on 4 KiB pages,
// and from the kernel on huge pages, every page in place; and the blocks made ahead.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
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

// Whether every page of [block, block + bytes) is in memory.
bool resident(const void* block, size_t bytes)
{
    std::vector<unsigned char> pages(whole_pages(bytes) / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    return mincore(const_cast<void*>(block), whole_pages(bytes), pages.data()) == 0 &&
           std::all_of(pages.begin(), pages.end(), [](unsigned char page) { return (page & 1) != 0; });
}

TEST(HostMemory, EveryKindOfBlockIsWholeZeroedWhenAskedAndGivenBackWhole)
{
    // The last two are put in place in parts side by side, the last with a short last part.
    const size_t sizes[] = {1,
                            MEDIUM_BLOCK_BYTES - 1,
                            MEDIUM_BLOCK_BYTES,
                            HUGE_BLOCK_BYTES - 1,
                            HUGE_BLOCK_BYTES,
                            HUGE_BLOCK_BYTES + HUGE_PAGE_BYTES + 4097,
                            (size_t{24} << 20) + 4097};
    for (const size_t bytes : sizes) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        auto* block = static_cast<uint8_t*>(host::allocate_block(bytes, true));
        ASSERT_NE(block, nullptr);
        if (bytes >= MEDIUM_BLOCK_BYTES) {
            EXPECT_TRUE(resident(block, bytes)) << "a page was left to fault in on use";
        }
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

// Makes the pixel read's block of a side × side picture ahead, as a true-colour load does.
void expect_read_of(uint32_t side)
{
    host::blocks_ahead::expect_pixel_reads(true);
    host::blocks_ahead::picture_size(side, side);
    host::blocks_ahead::expect_pixel_reads(false);
}

// The block made ahead is taken by the pixel read's allocation of its size alone, and is then what any
// such block is: whole, zero, on a huge page's boundary. A reader's store of the same size, made at once,
// is made afresh; one never taken is given back by the release.
TEST(HostMemoryAhead, TheBlockIsTakenOnlyByAPixelReadOfItsSize)
{
    const uint32_t side = 1024;
    const size_t bytes = size_t{side} * side * 4;
    host::blocks_ahead::picture_size(side, side);
    EXPECT_EQ(host::blocks_ahead::held(), 0u) << "made with no pixel read expected";
    expect_read_of(side - 32);  // small enough to make when asked for
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    expect_read_of(side);
    EXPECT_EQ(host::blocks_ahead::held(), 1u);

    void* store = host::allocate_block(bytes, false);
    EXPECT_EQ(host::blocks_ahead::held(), 1u) << "the store took the pixel read's block";
    auto* other = static_cast<uint8_t*>(host::allocate_read_block(bytes + 4096));
    EXPECT_EQ(host::blocks_ahead::held(), 1u) << "a block of another size took the one made ahead";
    auto* read = static_cast<uint8_t*>(host::allocate_read_block(bytes));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(read) % HUGE_PAGE_BYTES, 0u);
    EXPECT_TRUE(std::all_of(read, read + bytes, [](uint8_t byte) { return byte == 0; }));
    std::memset(read, 0x5A, bytes);
    host::free_block(read, bytes);
    EXPECT_FALSE(mapped(read, bytes));
    host::free_block(other, bytes + 4096);
    host::free_block(store, bytes);

    // Two at most; a third is made when it is asked for.
    for (int i = 0; i < 3; i++)
        expect_read_of(side);
    EXPECT_EQ(host::blocks_ahead::held(), 2u);
    host::blocks_ahead::release();
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
}

// The tests' countdown sees the allocation that takes the block as any other: the armed one fails, and the
// block stays made for the next.
TEST(HostMemoryAhead, TheCountdownCountsTheTakingNotTheMaking)
{
    const uint32_t side = 1024;
    const size_t bytes = size_t{side} * side * 4;
    host::allocation_fault::arm(1);
    expect_read_of(side);
    EXPECT_EQ(host::allocate_read_block(bytes), nullptr);
    EXPECT_TRUE(host::allocation_fault::fired());
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    host::allocation_fault::arm(0);
    void* block = host::allocate_read_block(bytes);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    host::free_block(block, bytes);
}

// A forked child has the parent's slots but not the threads that fill them: it neither waits for those
// threads nor takes what they make, and the parent's block is still the parent's.
TEST(HostMemoryAhead, AForkedChildLeavesTheParentsBlocksAlone)
{
    const uint32_t side = 1024;
    const size_t bytes = size_t{side} * side * 4;
    expect_read_of(side);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a child that waits for a thread it does not have ends here instead
        void* block = host::allocate_read_block(bytes);
        _exit(block != nullptr && host::blocks_ahead::held() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    void* block = host::allocate_read_block(bytes);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    host::free_block(block, bytes);
}

}  // namespace

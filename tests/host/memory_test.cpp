// The host's memory blocks, in each of their three kinds: from malloc, from the kernel on 4 KiB pages,
// and from the kernel on huge pages; and the blocks made ahead.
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

// A prepared block is taken by an allocation of its size alone, and is then what any such block is: whole,
// zero, on a huge page's boundary; one never taken is given back by the release.
TEST(HostMemoryAhead, APreparedBlockIsTakenOnlyByItsOwnSize)
{
    const size_t bytes = HUGE_BLOCK_BYTES + 4096;
    host::blocks_ahead::prepare(bytes);
    host::blocks_ahead::prepare(HUGE_BLOCK_BYTES - 1);  // small enough to make when asked
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    auto* other = static_cast<uint8_t*>(host::allocate_block(bytes + 4096, true));
    EXPECT_EQ(host::blocks_ahead::held(), 1u) << "a block of another size took the prepared one";
    auto* block = static_cast<uint8_t*>(host::allocate_block(bytes, true));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE_BYTES, 0u);
    EXPECT_TRUE(std::all_of(block, block + bytes, [](uint8_t byte) { return byte == 0; }));
    std::memset(block, 0x5A, bytes);
    host::free_block(block, bytes);
    EXPECT_FALSE(mapped(block, bytes));
    host::free_block(other, bytes + 4096);

    // Two at most; a third is made when it is asked for.
    for (int i = 0; i < 3; i++)
        host::blocks_ahead::prepare(bytes);
    EXPECT_EQ(host::blocks_ahead::held(), 2u);
    host::blocks_ahead::release();
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
}

// The pixel read's block, made once a picture's size is known and only while pixel reads are expected, is
// the read's alone: a reader's store of the same size, made at once, is made afresh.
TEST(HostMemoryAhead, ThePixelReadsBlockIsTheReadsAlone)
{
    const uint32_t side = 1024;
    const size_t bytes = size_t{side} * side * 4;
    host::blocks_ahead::picture_size(side, side);
    EXPECT_EQ(host::blocks_ahead::held(), 0u) << "made with no pixel read expected";
    host::blocks_ahead::expect_pixel_reads(true);
    host::blocks_ahead::picture_size(side, side);
    host::blocks_ahead::expect_pixel_reads(false);
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    void* store = host::allocate_block(bytes, false);
    EXPECT_EQ(host::blocks_ahead::held(), 1u) << "the store took the pixel read's block";
    auto* read = static_cast<uint8_t*>(host::allocate_read_block(bytes));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    EXPECT_TRUE(std::all_of(read, read + bytes, [](uint8_t byte) { return byte == 0; }));
    host::free_block(read, bytes);
    host::free_block(store, bytes);
}

// The tests' countdown sees the allocation that takes a prepared block as any other: the armed one fails, and
// the block stays prepared for the next.
TEST(HostMemoryAhead, TheCountdownCountsTheTakingNotTheMaking)
{
    const size_t bytes = HUGE_BLOCK_BYTES;
    host::allocation_fault::arm(1);
    host::blocks_ahead::prepare(bytes);
    EXPECT_EQ(host::allocate_block(bytes, false), nullptr);
    EXPECT_TRUE(host::allocation_fault::fired());
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    host::allocation_fault::arm(0);
    void* block = host::allocate_block(bytes, false);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    host::free_block(block, bytes);
}

// A forked child has the parent's slots but not the threads that fill them: it neither waits for those
// threads nor takes what they make, and the parent's block is still the parent's.
TEST(HostMemoryAhead, AForkedChildLeavesTheParentsBlocksAlone)
{
    const size_t bytes = HUGE_BLOCK_BYTES;
    host::blocks_ahead::prepare(bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a child that waits for a thread it does not have ends here instead
        void* block = host::allocate_block(bytes, false);
        _exit(block != nullptr && host::blocks_ahead::held() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(host::blocks_ahead::held(), 1u);
    void* block = host::allocate_block(bytes, false);
    EXPECT_EQ(host::blocks_ahead::held(), 0u);
    host::free_block(block, bytes);
}

}  // namespace

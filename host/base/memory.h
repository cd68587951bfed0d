// Memory for the big blocks of a run: the picture store and the program's pixel block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

// Blocks from this size up come from the kernel with all their pages in place, and from the second size
// up on huge pages (see memory.cpp). Smaller ones come from malloc.
inline constexpr size_t MEDIUM_BLOCK_BYTES = size_t{256} << 10;
inline constexpr size_t HUGE_BLOCK_BYTES = size_t{4} << 20;

// Allocation faults on purpose, for tests, in the manner of a fault-injecting file system: once armed
// with n, the nth allocation from then on fails, and every one after it succeeds again. Every block
// below counts, and so does every allocation of a format library that takes an allocator of ours
// (`counted_malloc` and its kin). The countdown is off until a test arms it.
namespace allocation_fault {

// The nth allocation from now (1-based) fails; 0 switches the countdown off.
void arm(uint64_t nth);
// How many allocations were counted since the last arm, and whether the armed one has failed yet.
uint64_t counted();
bool fired();
// Called by every counted allocation: true when this one is to fail.
bool next_fails();

}  // namespace allocation_fault

// malloc, calloc, realloc and free behind the countdown, for the libraries that accept an allocator.
void* counted_malloc(size_t bytes);
void* counted_calloc(size_t count, size_t bytes);
void* counted_realloc(void* block, size_t bytes);
void counted_free(void* block);

// A block of `bytes` (at least 1), or null when memory ran out (or the countdown says it did). Blocks from the kernel
// are zero; small ones are zero only when `zeroed` asks for it.
void* allocate_block(size_t bytes, bool zeroed);

// allocate_block for the pixel read's block, zeroed: the one made ahead (blocks_ahead) when there is one of
// this size. Given back by free_block as any other.
void* allocate_read_block(size_t bytes);

// Gives back a block from allocate_block, with the size it was asked for.
void free_block(void* block, size_t bytes);

// Address space for input of unknown length, up to `bytes`, whose pages come only as they are written:
// asked for at half the size while the kernel refuses, down to MEDIUM_BLOCK_BYTES; null when not even that
// is had. `bytes` becomes the size reserved. Counted as one allocation.
void* reserve_block(size_t& bytes);

// Gives back the pages of a reserved block past its first `used` bytes (at least MEDIUM_BLOCK_BYTES), so that
// free_block(block, used) frees what is left.
void trim_block(void* block, size_t reserved, size_t used);

// The pixel read's block made ahead, on a thread of its own, so that its pages are put in place while the
// picture decodes rather than after it, when the run waits for them: a true-colour object's pixel read wants
// an ARGB block of the whole picture as soon as the load is done. allocate_read_block of that size takes the
// block, waiting for it if it is still being made, instead of making one; nothing else changes: the block is
// fresh from the kernel, zero, and counted by the allocation countdown when it is taken, not when it is made.
namespace blocks_ahead {

// From the picture class: whether pictures loaded from now on are read in true colour, into a block of
// width × height × 4 bytes that is then worth making during the decode.
void expect_pixel_reads(bool expected);
// From a reader, once its picture's size has passed the limits and the file's bound and before the
// decode: starts making that block, if one is expected. Only blocks from HUGE_BLOCK_BYTES up are made
// ahead, at most two at a time; a further one is simply made when it is asked for.
void picture_size(uint32_t width, uint32_t height);
// Frees every block made ahead and not taken, after waiting for those still being made.
void release();
// How many blocks are made or being made ahead and not yet taken.
unsigned held();

}  // namespace blocks_ahead

struct BlockFree {
    size_t bytes = 0;
    void operator()(void* block) const { free_block(block, bytes); }
};

// An owned block of bytes; empty when the allocation failed.
inline std::unique_ptr<uint8_t[], BlockFree> make_block(size_t bytes, bool zeroed = false)
{
    return {static_cast<uint8_t*>(allocate_block(bytes, zeroed)), BlockFree{bytes}};
}

}  // namespace host

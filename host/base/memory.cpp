#include "base/memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/parallel.h"

namespace host {

namespace {

size_t whole_pages(size_t bytes)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// A block of whole pages that starts on a huge page's boundary: the mapping is made a huge page longer,
// and the parts before the boundary and past the block are given back at once, so that freeing the block
// unmaps just what is left.
void* huge_block(size_t bytes)
{
    const size_t length = whole_pages(bytes);
    void* mapped = mmap(nullptr, length + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<uint8_t*>(mapped);
    const auto address = reinterpret_cast<uintptr_t>(start);
    auto* block = start + ((HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES);
    if (block != start)
        munmap(start, static_cast<size_t>(block - start));
    if (uint8_t* end = start + length + HUGE_PAGE_BYTES; block + length != end)
        munmap(block + length, static_cast<size_t>(end - (block + length)));
    madvise(block, length, MADV_HUGEPAGE);
    // In parts side by side for a big block, of whole huge pages. The kernel clears each page as it maps it, and
    // a page the machine's hypervisor has taken back since it was last freed costs it far more: 64 MiB took 1.25
    // ms on one thread and 0.75 on four where the pages were still there; after 2.6 s idle, when they had to be
    // fetched again, 116 to 171 ms on one thread and 33 to 52 on four.
    if (!put_pages_in_place(block, length, HUGE_PAGE_BYTES)) {
        // A kernel before 5.14 has no MADV_POPULATE_WRITE: the same range is mapped afresh with its 4 KiB
        // pages in place, as a smaller block's are, rather than left to fault in on use.
        if (mmap(block, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_POPULATE, -1,
                 0) == MAP_FAILED) {
            munmap(block, length);
            return nullptr;
        }
    }
    return block;
}

// The blocks made ahead. A slot is in use from picture_size until its block is taken or freed; `maker` makes
// `block` and is joined by whoever uses it next. A forked child has none of the parent's threads, so the
// slots are the process's that made them (`owner`) and are never touched from another.
struct Ahead {
    struct Slot {
        size_t bytes = 0;
        void* block = nullptr;
        std::thread maker;
    };
    std::mutex lock;
    std::array<Slot, 2> slots;
    bool expected = false;
    pid_t owner = 0;

    ~Ahead();
    // Slots inherited by a forked child name threads it does not have: they are let go, never joined.
    void forget_inherited();
    // Waits for every block being made and frees those not taken.
    void free_untaken();
};

Ahead& ahead()
{
    static Ahead state;
    return state;
}

// The slot's block once it is made (null when the kernel refused it); the slot is free again.
void* empty_slot(Ahead::Slot& slot)
{
    if (slot.maker.joinable())
        slot.maker.join();
    void* block = slot.block;
    slot = Ahead::Slot{};
    return block;
}

void Ahead::forget_inherited()
{
    for (Slot& slot : slots)
        if (slot.maker.joinable())
            slot.maker.detach();
    slots = {};
}

void Ahead::free_untaken()
{
    for (Slot& slot : slots) {
        const size_t bytes = slot.bytes;
        if (void* block = empty_slot(slot))
            munmap(block, whole_pages(bytes));
    }
}

Ahead::~Ahead()
{
    if (owner == getpid())
        free_untaken();
    else
        forget_inherited();
}

// A block made ahead of exactly this size, or null.
void* take_ahead(size_t bytes)
{
    Ahead& state = ahead();
    std::lock_guard guard(state.lock);
    if (state.owner != getpid())
        return nullptr;
    for (Ahead::Slot& slot : state.slots)
        if (slot.bytes == bytes)
            return empty_slot(slot);
    return nullptr;
}

// Starts making a block in a free slot, if there is one.
void prepare_slot(size_t bytes)
{
    if (bytes < HUGE_BLOCK_BYTES)
        return;
    Ahead& state = ahead();
    std::lock_guard guard(state.lock);
    const pid_t self = getpid();
    if (state.owner != self) {
        state.forget_inherited();
        state.owner = self;
    }
    for (Ahead::Slot& slot : state.slots) {
        if (slot.bytes != 0)
            continue;
        slot.bytes = bytes;
        try {
            slot.maker = std::thread([&slot, bytes] { slot.block = huge_block(bytes); });
        } catch (const std::system_error&) {
            // No thread: the block is made when it is asked for, as any other.
            slot = Ahead::Slot{};
        }
        return;
    }
}

// Any block, once the countdown has let it be made.
void* make_block_now(size_t bytes, bool zeroed)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes < MEDIUM_BLOCK_BYTES)
        return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    // Every page is put in place by the allocation: a block this size is about to be filled whole, and a
    // fault per page inside the decoder's loop costs more than the filling. From HUGE_BLOCK_BYTES up, the
    // block lies on 2 MiB boundaries and asks for huge pages, which the kernel clears and maps 512 at a
    // time, and unmaps as cheaply. Measured on this design's own pattern (two 64 MiB blocks made, filled
    // and freed; 200 runs each, hyperfine -N):
    //
    //   policy                                      median  p99      max
    //   MAP_POPULATE, 4 KiB pages                   55.7 ms  64.1 ms  65.3 ms
    //   MADV_HUGEPAGE, then MADV_POPULATE_WRITE     12.9 ms  27.7 ms  31.5 ms
    //
    // Huge pages faulted in one at a time on use, as the decoders touch them, gave runs of up to 1.7 times
    // the median (all kernel time); put in place by the allocation, the slowest run stays below the median
    // of 4 KiB pages. Where the kernel gives no huge pages they are 4 KiB ones, put in place all the same.
    if (bytes >= HUGE_BLOCK_BYTES)
        return huge_block(bytes);
    void* mapped =
        mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

std::atomic<uint64_t> fault_countdown{0};
std::atomic<uint64_t> allocations_counted{0};
std::atomic<bool> fault_fired{false};

}  // namespace

namespace allocation_fault {

void arm(uint64_t nth)
{
    fault_countdown = nth;
    allocations_counted = 0;
    fault_fired = false;
}

uint64_t counted()
{
    return allocations_counted;
}

bool fired()
{
    return fault_fired;
}

bool next_fails()
{
    // Off, which is every run but a test's: one relaxed load.
    if (fault_countdown.load(std::memory_order_relaxed) == 0)
        return false;
    allocations_counted++;
    if (--fault_countdown != 0)
        return false;
    fault_fired = true;
    return true;
}

}  // namespace allocation_fault

namespace blocks_ahead {

void expect_pixel_reads(bool expected)
{
    Ahead& state = ahead();
    std::lock_guard guard(state.lock);
    state.expected = expected;
}

void picture_size(uint32_t width, uint32_t height)
{
    bool expected;
    {
        Ahead& state = ahead();
        std::lock_guard guard(state.lock);
        expected = state.expected;
    }
    if (expected)
        prepare_slot(size_t{width} * height * 4);
}

void release()
{
    Ahead& state = ahead();
    std::lock_guard guard(state.lock);
    if (state.owner == getpid())
        state.free_untaken();
}

unsigned held()
{
    Ahead& state = ahead();
    std::lock_guard guard(state.lock);
    if (state.owner != getpid())
        return 0;
    return static_cast<unsigned>(
        std::count_if(state.slots.begin(), state.slots.end(), [](const Ahead::Slot& slot) { return slot.bytes != 0; }));
}

}  // namespace blocks_ahead

void* counted_malloc(size_t bytes)
{
    return allocation_fault::next_fails() ? nullptr : std::malloc(bytes);
}

void* counted_calloc(size_t count, size_t bytes)
{
    return allocation_fault::next_fails() ? nullptr : std::calloc(count, bytes);
}

void* counted_realloc(void* block, size_t bytes)
{
    return allocation_fault::next_fails() ? nullptr : std::realloc(block, bytes);
}

void counted_free(void* block)
{
    std::free(block);
}

void* allocate_block(size_t bytes, bool zeroed)
{
    if (allocation_fault::next_fails())
        return nullptr;
    return make_block_now(bytes, zeroed);
}

void* allocate_read_block(size_t bytes)
{
    if (allocation_fault::next_fails())
        return nullptr;
    if (void* block = bytes >= HUGE_BLOCK_BYTES ? take_ahead(bytes) : nullptr)
        return block;
    return make_block_now(bytes, true);
}

void* reserve_block(size_t& bytes)
{
    if (allocation_fault::next_fails())
        return nullptr;
    for (size_t length = std::max(whole_pages(bytes), MEDIUM_BLOCK_BYTES); length >= MEDIUM_BLOCK_BYTES;
         length = whole_pages(length / 2)) {
        // No MAP_POPULATE: the pages are made as the input fills them, so a short stream costs its length.
        void* mapped =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped != MAP_FAILED) {
            bytes = length;
            return mapped;
        }
    }
    return nullptr;
}

void trim_block(void* block, size_t reserved, size_t used)
{
    const size_t kept = whole_pages(used);
    if (kept < reserved)
        munmap(static_cast<uint8_t*>(block) + kept, reserved - kept);
}

void free_block(void* block, size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes < MEDIUM_BLOCK_BYTES)
        std::free(block);
    else
        munmap(block, whole_pages(bytes));
}

}  // namespace host

// A pass over a big block split into parts that run side by side: the few passes of a run that one core
// cannot keep up with the memory for (the pages of a picture-sized block put in place, a big file copied out
// of the page cache, the pixel read's rows). The parts share nothing but what `work` gives each.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

#include "base/cores.h"

namespace host {

// Past four parts these passes are bound by the memory, not by the cores: the pages of 64 MiB were put in
// place in 1.25 ms on one thread, 0.75 on four and 1.1 on eight, and with the block filled by a copy in 4.2,
// 1.8 and 2.0 ms (best of 20).
inline constexpr unsigned MOST_PARTS = 4;

// How many parts a pass over `bytes` is split into: one for each `part_bytes` of it, at least one, and no more
// than MOST_PARTS or the cores the process may use.
inline unsigned parts_for(size_t bytes, size_t part_bytes)
{
    const size_t wanted = part_bytes == 0 ? 1 : bytes / part_bytes;
    return static_cast<unsigned>(std::clamp<size_t>(std::min<size_t>(wanted, usable_cores()), 1, MOST_PARTS));
}

// Where part `index` of `parts` lies in [0, total): every part but the last a whole number of `unit`s (a page, a
// huge page, a band of rows) and as long as the others, the parts together covering [0, total) once.
struct PartRange {
    size_t start = 0;
    size_t end = 0;
};
inline PartRange part_range(size_t total, unsigned parts, unsigned index, size_t unit = 1)
{
    const size_t units = (total + unit - 1) / unit;
    const size_t length = (units + parts - 1) / std::max(parts, 1u) * unit;
    const size_t start = std::min(total, length * index);
    return {start, std::min(total, start + length)};
}

// Runs work(0), ..., work(parts - 1): the first part on the calling thread, each other on a thread of its own,
// and returns when every part is done. A part whose thread the system refuses runs on the calling thread, so
// the work is done whatever the system allows. `work` must not throw.
template <class Work>
void run_parts(unsigned parts, const Work& work) noexcept
{
    std::array<std::jthread, MOST_PARTS> helpers;
    parts = std::clamp(parts, 1u, MOST_PARTS);
    for (unsigned part = 1; part < parts; part++) {
        try {
            helpers[part] = std::jthread([&work, part] { work(part); });
        } catch (const std::system_error&) {
            work(part);
        }
    }
    work(0);
}

// Each part of a block put in place by its own thread is at least this long.
inline constexpr size_t PAGES_PART_BYTES = size_t{8} << 20;

// Puts every page of [block, block + length) in place, as if it had been written, in parts side by side, each a
// whole number of `unit`s (the block's page size) so that no page is the work of two threads: false when the
// kernel could not (one before 5.14 has no MADV_POPULATE_WRITE). `block` and `length` are whole pages.
inline bool put_pages_in_place(uint8_t* block, size_t length, size_t unit)
{
    const unsigned parts = parts_for(length, PAGES_PART_BYTES);
    std::array<bool, MOST_PARTS> done{};
    run_parts(parts, [&](unsigned index) {
        const auto [start, end] = part_range(length, parts, index, unit);
        done[index] = start == end || madvise(block + start, end - start, MADV_POPULATE_WRITE) == 0;
    });
    return std::all_of(done.begin(), done.begin() + parts, [](bool part_done) { return part_done; });
}

}  // namespace host

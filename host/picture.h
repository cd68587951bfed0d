// The picture store: what a reader fills from a file, and what the picture class serves from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "memory.h"

namespace host {

// The framework's error codes, as IoErr gives them after a failed call.
enum class Error : int32_t {
    none = 0,
    no_such_file = 201,   // the path names nothing
    not_readable = 202,   // no permission to read it, or it is a directory
    not_a_picture = 203,  // no reader recognises its content
    corrupt = 204,        // truncated, or its data breaks its format
    unsupported = 205,    // a variant of a known format that the reader does not handle
    too_large = 206,      // its size passes the limits below
    no_memory = 207,      // memory ran out
    write_failed = 208,   // a file could not be created or written
    bad_request = 209,    // a method or argument that the object cannot answer
};

// What a reader may let a picture grow to, checked on the header's numbers before any allocation.
struct Limits {
    // BitMapHeader sizes are 16-bit.
    static constexpr uint32_t max_side = 65535;
    // 2^28 pixels are 1 GiB as RGBA, and their byte count still fits in 32 bits. KALVORY_MAX_PIXELS
    // can lower it, never raise it.
    static constexpr uint64_t default_max_pixels = uint64_t{1} << 28;
    uint64_t max_pixels = default_max_pixels;

    Error check(uint64_t width, uint64_t height) const
    {
        if (width > max_side || height > max_side || width * height > max_pixels)
            return Error::too_large;
        return Error::none;
    }
};

struct Rgb {
    uint8_t r, g, b;
};

// Bytes that are not zeroed when they are allocated: a reader writes every one of them. Like any
// other allocation, one that memory cannot meet throws std::bad_alloc.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(size_t size) : data_(make_block(size)), size_(size)
    {
        if (data_ == nullptr)
            throw std::bad_alloc();
    }

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    std::span<uint8_t> span() { return {data_.get(), size_}; }
    std::span<const uint8_t> span() const { return {data_.get(), size_}; }
    // Gives up the tail, for a reader that decoded in place in a block a little larger than its picture;
    // the block itself is kept whole.
    void shrink(size_t size) { size_ = size < size_ ? size : size_; }

private:
    std::unique_ptr<uint8_t[], BlockFree> data_;
    size_t size_ = 0;
};

// A decoded picture. Every reader gives one of three layouts:
//  - planar: ILBM's own rows, `planes` bitplanes of `plane_bytes` each, then the mask plane if
//    `mask_plane`; a row is `row_bytes` = (planes + mask) × plane_bytes. The leftmost pixel is the most
//    significant bit; plane 0 gives the least significant bit of the index.
//  - chunky: one palette index per byte, rows of `width` bytes.
//  - argb: four bytes per pixel, alpha, red, green, blue; rows of width × 4 bytes.
struct Picture {
    enum class Layout : uint8_t { planar, chunky, argb };

    Layout layout = Layout::argb;
    uint32_t width = 0;
    uint32_t height = 0;

    // For the BitMapHeader.
    uint8_t depth = 0;         // planes, or 24 or 32 for true colour
    uint8_t masking = 0;       // 0; 2 with `transparent`; 4 for alpha
    uint16_t transparent = 0;  // the transparent colour index when masking is 2
    // Whether the picture carries alpha: a mask plane, an alpha channel or a transparent colour.
    bool alpha = false;

    // Indexed layouts (planar, chunky): the colours, at most 256, and optionally an alpha per entry.
    std::vector<Rgb> palette;
    std::vector<uint8_t> palette_alpha;  // empty, or one per palette entry

    // Planar layout only.
    uint32_t planes = 0;
    bool mask_plane = false;  // a set bit is an opaque pixel
    uint32_t plane_bytes = 0;
    uint32_t row_bytes = 0;

    Bytes pixels;
};

}  // namespace host

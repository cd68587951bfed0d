// Bytes: an owned block of memory of a known size, the buffer every room passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "base/memory.h"

namespace host {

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

    // Takes a block from allocate_block (or one reserved and trimmed to `size`) as its own.
    static Bytes adopt(uint8_t* block, size_t size)
    {
        Bytes bytes;
        bytes.data_ = {block, BlockFree{size}};
        bytes.size_ = size;
        return bytes;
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

}  // namespace host

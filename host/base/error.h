// The framework's error codes and the limits a load is held to; the one vocabulary of failure that the
// system, the store, the readers and the class share.
#pragma once

#include <cstdint>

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

}  // namespace host

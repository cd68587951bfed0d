// Reads and writes on a file descriptor that a signal may interrupt: EINTR is no failure, so the call is
// made again.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace host {

// Reads up to `length` bytes into `into`: the count read (0 at the end), or -1 when the descriptor failed.
inline ssize_t read_some(int fd, uint8_t* into, size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Reads until `length` bytes came or the end: the count read, or -1 when the descriptor failed.
inline ssize_t read_fully(int fd, uint8_t* into, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read_some(fd, into + done, length - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads from `offset` on until `length` bytes came or the end, leaving the descriptor's own offset alone: the
// count read, or -1 when the descriptor failed.
inline ssize_t pread_fully(int fd, uint8_t* into, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes until every byte is taken or the descriptor refuses: the count it took.
inline size_t write_fully(int fd, const void* bytes, size_t length)
{
    const auto* from = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::write(fd, from + done, length - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    return done;
}

}  // namespace host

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

// Reads with `some(into, left, done)`, one call of read(2) or pread(2) that may come short, until `length` bytes
// came or the end: the count read, or -1 when the descriptor failed.
template <class Some>
ssize_t read_until(uint8_t* into, size_t length, const Some& some)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = some(into + done, length - done, done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads until `length` bytes came or the end: the count read, or -1 when the descriptor failed.
inline ssize_t read_fully(int fd, uint8_t* into, size_t length)
{
    return read_until(into, length, [fd](uint8_t* at, size_t left, size_t) { return read_some(fd, at, left); });
}

// Reads from `offset` on until `length` bytes came or the end, leaving the descriptor's own offset alone: the
// count read, or -1 when the descriptor failed.
inline ssize_t pread_fully(int fd, uint8_t* into, size_t length, off_t offset)
{
    return read_until(into, length, [fd, offset](uint8_t* at, size_t left, size_t done) {
        for (;;) {
            const ssize_t got = ::pread(fd, at, left, offset + static_cast<off_t>(done));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    });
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

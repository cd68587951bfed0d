#include "system/read_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/descriptor.h"
#include "base/parallel.h"

namespace host {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Error open_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Error::no_such_file;
    default: return Error::not_readable;
    }
}

// Each part of a big file read by its own thread is at least this long.
constexpr size_t READ_PART_BYTES = size_t{8} << 20;

// Reads [0, size) of a regular file: the count read up to the first byte missing, or -1 when the descriptor
// failed. A big file is read in parts side by side, each copied out of the page cache by its own thread at
// its own offset, since the copy is most of the time a big file takes to read.
ssize_t read_parts(int fd, uint8_t* into, size_t size)
{
    const unsigned parts = parts_for(size, READ_PART_BYTES);
    std::array<ssize_t, MOST_PARTS> got{};
    run_parts(parts, [&](unsigned index) {
        const auto [start, end] = part_range(size, parts, index);
        got[index] = pread_fully(fd, into + start, end - start, static_cast<off_t>(start));
    });
    size_t length = 0;
    for (unsigned index = 0; index < parts; index++) {
        if (got[index] < 0)
            return -1;
        length += static_cast<size_t>(got[index]);
        // A part that came short means the file shrank while it was read: it ends there.
        const auto [start, end] = part_range(size, parts, index);
        if (static_cast<size_t>(got[index]) < end - start)
            break;
    }
    return static_cast<ssize_t>(length);
}

// A regular file, in one piece of the size it was measured at.
Error read_regular(int fd, size_t size, Bytes& contents)
{
    Bytes buffer(size);
    const ssize_t got = read_parts(fd, buffer.data(), size);
    if (got < 0)
        return Error::not_readable;
    const size_t length = size_t(got);
    if (length < size) {
        // It shrank since it was measured.
        Bytes exact(length);
        std::copy_n(buffer.data(), length, exact.data());
        buffer = std::move(exact);
    } else {
        // Check for a file that grew since it was measured.
        uint8_t probe;
        const ssize_t more = pread_fully(fd, &probe, 1, static_cast<off_t>(size));
        if (more < 0)
            return Error::not_readable;
        if (more > 0)
            return Error::corrupt;
    }
    contents = std::move(buffer);
    return Error::none;
}

// Anything else (a pipe, a device) has no size to read at: it is read into address space reserved for the
// most it may hold, whose pages come only as the bytes do, so nothing is ever copied to grow and memory is
// bounded by what came. One byte past `max_bytes` is too_large; past what the kernel would reserve, short
// of that, no_memory.
Error read_stream(int fd, uint64_t max_bytes, Bytes& contents)
{
    size_t reserved = size_t(std::max<uint64_t>(max_bytes, 1));
    void* block = reserve_block(reserved);
    if (block == nullptr)
        return Error::no_memory;
    auto* bytes = static_cast<uint8_t*>(block);
    const size_t room = size_t(std::min<uint64_t>(reserved, max_bytes));
    size_t length = 0;
    Error error = Error::none;
    for (;;) {
        uint8_t probe;
        const bool full = length == room;
        const ssize_t got = full ? read_some(fd, &probe, 1) : read_some(fd, bytes + length, room - length);
        if (got < 0)
            error = Error::not_readable;
        else if (got > 0 && full)
            error = room < max_bytes ? Error::no_memory : Error::too_large;
        else if (got > 0)
            length += size_t(got);
        if (got <= 0 || full)
            break;
    }
    if (error != Error::none || length < MEDIUM_BLOCK_BYTES) {
        // A short stream is copied into a block of its own size rather than keep a mapping.
        if (error == Error::none) {
            Bytes exact(length);
            std::copy_n(bytes, length, exact.data());
            contents = std::move(exact);
        }
        free_block(block, reserved);
        return error;
    }
    trim_block(block, reserved, length);
    contents = Bytes::adopt(bytes, length);
    return Error::none;
}

}  // namespace

Error read_file(const char* name, uint64_t max_file_bytes, uint64_t max_stream_bytes, Bytes& contents)
{
    Descriptor fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return open_error(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode))
        return Error::not_readable;
    if (!S_ISREG(status.st_mode))
        return read_stream(fd.get(), std::min(max_file_bytes, max_stream_bytes), contents);
    if (static_cast<uint64_t>(status.st_size) > max_file_bytes)
        return Error::too_large;
    return read_regular(fd.get(), static_cast<size_t>(status.st_size), contents);
}

}  // namespace host

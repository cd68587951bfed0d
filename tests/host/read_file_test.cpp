// Whole files read into memory: a big one in parts side by side, a small one, a pipe, and each way a read
// can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/support.h"
#include "system/read_file.h"

namespace {

constexpr uint64_t NO_BOUND = uint64_t{1} << 40;

// Bytes in which every 4-byte word is its own offset, so that a part read to the wrong place shows.
std::vector<uint8_t> numbered(size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; i++)
        out[i] = static_cast<uint8_t>((i / 4) >> (8 * (i % 4)));
    return out;
}

// A file of 17 MiB and 3 bytes is read in parts (two or more where there are the cores), a small one in one
// piece, an empty one as no bytes; each holds what the file does, byte for byte.
TEST(ReadFile, ARegularFileIsReadWholeWhateverItsSize)
{
    const support::TempDir dir;
    for (const size_t bytes : {size_t{0}, size_t{5}, (size_t{17} << 20) + 3}) {
        SCOPED_TRACE(bytes);
        const std::vector<uint8_t> contents = numbered(bytes);
        const auto path = dir / "file";
        support::write_bytes(path, contents);
        host::Bytes read;
        ASSERT_EQ(host::read_file(path.c_str(), NO_BOUND, NO_BOUND, read), host::Error::none);
        ASSERT_EQ(read.size(), bytes);
        EXPECT_TRUE(bytes == 0 || std::memcmp(read.data(), contents.data(), bytes) == 0);
    }
}

// A pipe has no size: it is read to its end, within the stream's bound.
TEST(ReadFile, APipeIsReadToItsEndWithinItsBound)
{
    const support::TempDir dir;
    const auto path = dir / "fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::vector<uint8_t> contents = numbered((size_t{1} << 20) + 7);
    for (const uint64_t bound : {NO_BOUND, uint64_t{1} << 20}) {
        SCOPED_TRACE(bound);
        std::thread writer([&] { support::write_bytes(path, contents); });
        host::Bytes read;
        const host::Error error = host::read_file(path.c_str(), NO_BOUND, bound, read);
        writer.join();
        if (bound == NO_BOUND) {
            ASSERT_EQ(error, host::Error::none);
            ASSERT_EQ(read.size(), contents.size());
            EXPECT_EQ(std::memcmp(read.data(), contents.data(), contents.size()), 0);
        } else {
            EXPECT_EQ(error, host::Error::too_large);
        }
    }
}

TEST(ReadFile, EachFailureHasItsError)
{
    const support::TempDir dir;
    const auto file = dir / "file";
    support::write_bytes(file, numbered(100));
    host::Bytes read;
    EXPECT_EQ(host::read_file((dir / "none").c_str(), NO_BOUND, NO_BOUND, read), host::Error::no_such_file);
    EXPECT_EQ(host::read_file((dir / "file" / "below").c_str(), NO_BOUND, NO_BOUND, read), host::Error::no_such_file);
    EXPECT_EQ(host::read_file(dir.path().c_str(), NO_BOUND, NO_BOUND, read), host::Error::not_readable);
    EXPECT_EQ(host::read_file(file.c_str(), 99, NO_BOUND, read), host::Error::too_large);
    EXPECT_EQ(host::read_file(file.c_str(), 100, NO_BOUND, read), host::Error::none);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        EXPECT_EQ(host::read_file(file.c_str(), NO_BOUND, NO_BOUND, read), host::Error::not_readable);
    }
}

}  // namespace

// The checksum's kernels against the byte-by-byte loop: every path this CPU runs, the portable one always.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kalvory.h"
#include "output/checksum.h"
#include "output/pam.h"
#include "support/support.h"

namespace {

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

struct Path {
    std::string name;
    Kernel kernel;
};

std::vector<Path> paths()
{
    std::vector<Path> found = {{"words", kalvory::fnv1a_words}, {"chosen", kalvory::fnv1a}};
#if defined(__x86_64__)
    if (kalvory::cpu_has_avx2())
        found.push_back({"avx2", kalvory::fnv1a_avx2});
    if (kalvory::cpu_has_avx512())
        found.push_back({"avx512", kalvory::fnv1a_avx512});
#endif
    return found;
}

std::vector<uint8_t> random_bytes(size_t size, std::mt19937& generator)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

// A batch is 4096 bytes, made of groups of 512: every length up to two batches and a group past, each at
// an odd offset (no alignment to lean on) and from a random state.
TEST(ChecksumKernel, EveryLengthFromRandomStates)
{
    std::mt19937 generator(25);
    const size_t longest = 2 * 4096 + 512 + 70;
    const std::vector<uint8_t> bytes = random_bytes(longest + 1, generator);
    for (const Path& path : paths()) {
        for (size_t length = 0; length <= longest; length++) {
            const uint32_t start = static_cast<uint32_t>(generator());
            ASSERT_EQ(path.kernel(start, bytes.data() + 1, length),
                      kalvory::fnv1a_serial(start, bytes.data() + 1, length))
                << path.name << ", " << length << " bytes from " << start;
        }
    }
}

// Constant runs keep the low byte's chain on a cycle of its own, and all-ones planes carry through every
// bit; many batches in a row pass the state from one to the next.
TEST(ChecksumKernel, ConstantAndLongRuns)
{
    std::mt19937 generator(7);
    std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(40000, 0x00), std::vector<uint8_t>(40000, 0xFF),
                                                std::vector<uint8_t>(40000, 0x80), random_bytes(1 << 20, generator)};
    for (const Path& path : paths()) {
        for (const auto& input : inputs) {
            for (uint32_t start : {kalvory::FNV_OFFSET_BASIS, 0u, 0xFFFFFFFFu, 0x12345600u}) {
                ASSERT_EQ(path.kernel(start, input.data(), input.size()),
                          kalvory::fnv1a_serial(start, input.data(), input.size()))
                    << path.name << ", " << input.size() << " bytes of " << int(input[0]) << " from " << start;
            }
        }
    }
}

// put_row advances the checksum over each row as it is handed in, whatever the rows' lengths: rows that
// end inside a group of the kernel give the hash of the whole.
TEST(ChecksumKernel, RowsOfAnyWidthGiveTheWholeHash)
{
    std::mt19937 generator(11);
    const std::vector<uint8_t> picture = random_bytes(300 * 1031 * 4, generator);
    for (uint32_t width : {1u, 127u, 128u, 129u, 1000u, 1031u, 4096u}) {
        kalvory::checksum = kalvory::FNV_OFFSET_BASIS;
        const size_t rows = picture.size() / (size_t{width} * 4);
        for (size_t y = 0; y < rows; y++)
            kalvory::put_row(0, picture.data() + y * width * 4, width);
        const std::vector<uint8_t> whole(picture.begin(),
                                         picture.begin() + static_cast<std::ptrdiff_t>(rows * width * 4));
        EXPECT_EQ(kalvory::checksum, support::fnv1a(whole)) << width << " pixels a row";
    }
    kalvory::checksum = kalvory::FNV_OFFSET_BASIS;
}

}  // namespace

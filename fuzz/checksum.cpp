// The checksum's kernels against the byte-by-byte loop: the first four bytes are the start state, the rest
// the bytes hashed, whole and split at a point the input chooses, on every path this CPU runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/checksum.h"

namespace {

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

void check(Kernel kernel, uint32_t start, const uint8_t* bytes, size_t length, size_t split)
{
    const uint32_t expected = kalvory::fnv1a_serial(start, bytes, length);
    if (kernel(start, bytes, length) != expected)
        std::abort();
    if (kernel(kernel(start, bytes, split), bytes + split, length - split) != expected)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t start;
    std::memcpy(&start, data, 4);
    const uint8_t* bytes = data + 4;
    const size_t length = size - 4;
    const size_t split = length == 0 ? 0 : start % (length + 1);
    check(kalvory::fnv1a_words, start, bytes, length, split);
    check(kalvory::fnv1a, start, bytes, length, split);
#if defined(__x86_64__)
    if (kalvory::cpu_has_avx2())
        check(kalvory::fnv1a_avx2, start, bytes, length, split);
    if (kalvory::cpu_has_avx512())
        check(kalvory::fnv1a_avx512, start, bytes, length, split);
#endif
    return 0;
}

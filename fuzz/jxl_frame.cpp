// The JPEG XL header reader on any bytes: it must stay within them, and a codestream read bare and read
// from a container's jxlc box, or split over two jxlp boxes, must give the same flags.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/modules/jxl_frame.h"

namespace {

void put_box(std::vector<uint8_t>& file, const char* type, std::span<const uint8_t> contents, bool part)
{
    const size_t size = 8 + (part ? 4 : 0) + contents.size();
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(size >> shift));
    file.insert(file.end(), type, type + 4);
    if (part)
        file.insert(file.end(), 4, uint8_t{0});
    file.insert(file.end(), contents.begin(), contents.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const auto bare = host::jxl_frame::first_frame_flags(bytes);
    if (size < 2 || data[0] != 0xFF || size > UINT32_MAX - 16)
        return 0;
    const std::vector<uint8_t> signature = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    std::vector<uint8_t> whole = signature;
    put_box(whole, "jxlc", bytes, false);
    std::vector<uint8_t> parts = signature;
    put_box(parts, "jxlp", bytes.first(size / 2), true);
    put_box(parts, "jxlp", bytes.subspan(size / 2), true);
    if (host::jxl_frame::first_frame_flags(whole) != bare || host::jxl_frame::first_frame_flags(parts) != bare)
        std::abort();
    return 0;
}

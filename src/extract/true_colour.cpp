#include <bit>
#include <cstring>

#include "extract/extract.h"
#include "kalvory.h"
#include "output/pam.h"
#include "platform/services.h"

namespace kalvory {

// The pixel block's byte count is a 32-bit number: 2^30 pixels of 4 bytes would wrap it.
static const uint64_t MAX_BLOCK_PIXELS = uint64_t{1} << 30;

// Four pixels at a time in a vector of 32-bit lanes: the compiler's generic vectors make this the SIMD
// shifts of whatever the target has (SSE2 on any x86-64), where the plain loop's rotate was left scalar
// at -O2.
typedef uint32_t Pixels __attribute__((vector_size(16)));

void argb_to_rgba(uint8_t* row, uint32_t width, bool keep_alpha)
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    // On a little-endian host the bytes A R G B are the word B<<24 | G<<16 | R<<8 | A, and R G B A
    // is that word turned right by 8; on a big-endian host it is turned left by 8.
    const bool little = std::endian::native == std::endian::little;
    const uint32_t opaque = keep_alpha ? 0 : little ? 0xFF000000u : 0x000000FFu;
    const uint32_t lanes = sizeof(Pixels) / 4;
    uint32_t x = 0;
    for (; width - x >= lanes; x += lanes) {
        Pixels pixels;
        std::memcpy(&pixels, row + size_t{4} * x, sizeof pixels);
        pixels = little ? (pixels >> 8 | pixels << 24) : (pixels << 8 | pixels >> 24);
        pixels |= opaque;
        std::memcpy(row + size_t{4} * x, &pixels, sizeof pixels);
    }
    for (; x < width; x++) {
        uint32_t pixel;
        std::memcpy(&pixel, row + size_t{4} * x, 4);
        pixel = little ? std::rotr(pixel, 8) : std::rotl(pixel, 8);
        pixel |= opaque;
        std::memcpy(row + size_t{4} * x, &pixel, 4);
    }
}

int32_t extract_true_colour(Object* picture, const BitMapHeader* header, uint32_t alpha_channel, const char* path)
{
    uint32_t width = header->bmh_Width;
    uint32_t height = header->bmh_Height;
    uint32_t size;
    uint8_t* block;
    struct pdtBlitPixelArray message;
    uint32_t result;
    bool keep_alpha;
    BPTR file;
    BOOL written;
    int32_t code;

    if (uint64_t{width} * height >= MAX_BLOCK_PIXELS) {
        print_line("picture too large: %ld x %ld pixels do not fit in one pixel block\n", width, height);
        return RETURN_ERROR;
    }
    size = width * height * 4;

    block = static_cast<uint8_t*>(get_memory(size));
    if (block == nullptr) {
        print_line("no memory for the pixels\n");
        return RETURN_ERROR;
    }

    message.MethodID = PDTM_READPIXELARRAY;
    message.pbpa_PixelData = block;
    message.pbpa_PixelFormat = PBPAFMT_ARGB;
    message.pbpa_PixelArrayMod = width * 4;
    message.pbpa_Left = 0;
    message.pbpa_Top = 0;
    message.pbpa_Width = width;
    message.pbpa_Height = height;
    result = IIntuition->IDoMethodA(picture, &message);
    print_line("PDTM_READPIXELARRAY returned %ld\n", result);

    keep_alpha = header->bmh_Masking == mskHasAlpha || alpha_channel != 0;

    file = open_pam(path, width, height);
    written = path == nullptr || file != 0 ? TRUE : FALSE;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* row = block + size_t{y} * width * 4;
        argb_to_rgba(row, width, keep_alpha);
        if (!put_row(file, row, width))
            written = FALSE;
    }

    code = finish_output(path, file, written, size);
    IExec->FreeVec(block);
    return code;
}

}  // namespace kalvory

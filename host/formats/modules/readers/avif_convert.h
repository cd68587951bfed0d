// The AVIF reader's colour conversion: libavif's, from the decoded YUV to 8-bit RGB, into the store as ARGB,
// a band of rows at a time, the bands shared out among the cores this process may use. Each band is a view of
// the decoded picture converted into a small buffer of its part's own and spread from there into the band's
// rows of the store, so the parts never write the same byte and the picture is the one a conversion of the
// whole would give.
#pragma once

#include <avif/avif.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "base/error.h"
#include "base/parallel.h"

namespace host::avif {

inline Error error_of(avifResult result)
{
    switch (result) {
    case AVIF_RESULT_OK: return Error::none;
    case AVIF_RESULT_OUT_OF_MEMORY: return Error::no_memory;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
    case AVIF_RESULT_UNSUPPORTED_DEPTH: return Error::unsupported;
    default: return Error::corrupt;
    }
}

// A matrix that H.273 defines and libavif cannot convert from: BT.2020 and SMPTE 2085 constant
// luminance, chroma-derived constant luminance, ICtCp, IPT-C2, and YCgCo-Re and YCgCo-Ro (the lossless
// RGB codings that later AVIF writers use). libavif reports these as a failed conversion, as it does a
// reserved value (3, or past 17), which no valid file holds.
inline bool unconverted_matrix(avifMatrixCoefficients matrix)
{
    constexpr uint16_t BT2020_CL = 10, SMPTE2085 = 11, CHROMA_DERIVED_CL = 13, YCGCO_RO = 17;
    return matrix == BT2020_CL || matrix == SMPTE2085 || (matrix >= CHROMA_DERIVED_CL && matrix <= YCGCO_RO);
}

// The rows of a band, and the rows converted above and below it and then dropped. libavif upsamples 4:2:0
// chroma from the two nearest chroma rows, so the first and last luma rows of a view are coloured from the
// view's edge alone: two luma rows (one chroma row) either side give every row of the band the neighbours it
// has in the whole picture. Bands start on even rows, as a view of 4:2:0 must.
inline constexpr uint32_t BAND_ROWS = 64;
inline constexpr uint32_t BAND_MARGIN = 2;
// Each part of the conversion fills at least this much of the store.
inline constexpr size_t CONVERT_PART_BYTES = size_t{8} << 20;

// One row of libavif's 8-bit RGB, RGBA or BGRA as ARGB.
inline void row_to_argb(const uint8_t* from, uint8_t* to, uint32_t width, avifRGBFormat format)
{
    uint32_t x = 0;
    if (format == AVIF_RGB_FORMAT_BGRA) {
        // B G R A to A R G B: the word's bytes reversed; with SSE2 four pixels at a time, the bytes of each
        // 16-bit half swapped, then the halves.
#ifdef __SSE2__
        constexpr int SWAP_HALVES = 0xB1;  // lanes 1 0 3 2
        for (; x + 4 <= width; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size_t{x} * 4));
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, SWAP_HALVES), SWAP_HALVES);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size_t{x} * 4), v);
        }
#endif
        for (; x < width; x++) {
            uint32_t word;
            std::memcpy(&word, from + size_t{x} * 4, 4);
            word = __builtin_bswap32(word);
            std::memcpy(to + size_t{x} * 4, &word, 4);
        }
        return;
    }
    const bool alpha = format == AVIF_RGB_FORMAT_RGBA;
    const size_t step = alpha ? 4 : 3;
    for (; x < width; x++) {
        const uint8_t* pixel = from + x * step;
        uint8_t* out = to + size_t{x} * 4;
        out[0] = alpha ? pixel[3] : 255;
        out[1] = pixel[0], out[2] = pixel[1], out[3] = pixel[2];
    }
}

struct ImageDestroy {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// A part of the conversion: the image it views the bands through, and the buffer it converts them into, whose
// pages its own thread puts in place as it first writes them.
struct Part {
    std::unique_ptr<avifImage, ImageDestroy> view;
    std::unique_ptr<uint8_t[]> rows;
};

// Rows [first, end) of `image` into `argb` (the whole picture's rows), one band at a time through `part`.
inline avifResult convert_rows(const avifImage& image, avifRGBFormat format, uint32_t first, uint32_t end, Part& part,
                               uint8_t* argb)
{
    const size_t channels = format == AVIF_RGB_FORMAT_RGB ? 3 : 4;
    for (uint32_t top = first; top < end; top += BAND_ROWS) {
        const uint32_t bottom = std::min(end, top + BAND_ROWS);
        const uint32_t view_top = top < BAND_MARGIN ? 0 : top - BAND_MARGIN;
        const uint32_t view_bottom = std::min(image.height, bottom + BAND_MARGIN);
        const avifCropRect rect{0, view_top, image.width, view_bottom - view_top};
        if (avifResult result = avifImageSetViewRect(part.view.get(), &image, &rect); result != AVIF_RESULT_OK)
            return result;
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, part.view.get());
        rgb.format = format;
        rgb.depth = 8;
        rgb.pixels = part.rows.get();
        rgb.rowBytes = static_cast<uint32_t>(image.width * channels);
        if (avifResult result = avifImageYUVToRGB(part.view.get(), &rgb); result != AVIF_RESULT_OK)
            return result;
        for (uint32_t y = top; y < bottom; y++)
            row_to_argb(part.rows.get() + size_t{y - view_top} * rgb.rowBytes, argb + size_t{y} * image.width * 4,
                        image.width, format);
    }
    return AVIF_RESULT_OK;
}

// libavif's conversion into `pixels` (ARGB, the coded picture's size): RGBA with alpha and RGB without, as
// avifdec asks for (libavif takes other routes, which round differently, for the other layouts). An 8-bit
// colour picture without alpha comes as BGRA instead: libyuv's rows into BGRA are what libavif packs its RGB
// from, so the values are avifdec's, without the packing (compared over 4:2:0, 4:2:2 and 4:4:4, full and
// limited range, five matrices). Grey and deeper pictures take other routes into BGRA. The first band is
// converted before the parts start, so that libavif and libyuv have set themselves up on one thread.
inline Error convert(const avifImage& image, Bytes& pixels)
{
    const bool alpha = image.alphaPlane != nullptr;
    const bool as_bgra = !alpha && image.depth == 8 && image.yuvFormat != AVIF_PIXEL_FORMAT_YUV400;
    const avifRGBFormat format = alpha ? AVIF_RGB_FORMAT_RGBA : as_bgra ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_RGB;
    pixels = Bytes(size_t{image.width} * image.height * 4);
    const unsigned parts = parts_for(pixels.size(), CONVERT_PART_BYTES);
    std::array<Part, MOST_PARTS> state;
    for (unsigned index = 0; index < parts; index++) {
        state[index].view.reset(avifImageCreateEmpty());
        if (!state[index].view)
            return Error::no_memory;
        state[index].rows =
            std::make_unique_for_overwrite<uint8_t[]>(size_t{BAND_ROWS + 2 * BAND_MARGIN} * image.width * 4);
    }
    const auto failed = [&](avifResult result) {
        return result == AVIF_RESULT_REFORMAT_FAILED && unconverted_matrix(image.matrixCoefficients)
                   ? Error::unsupported
                   : error_of(result);
    };
    const uint32_t first_band = std::min(image.height, BAND_ROWS);
    if (avifResult result = convert_rows(image, format, 0, first_band, state[0], pixels.data());
        result != AVIF_RESULT_OK)
        return failed(result);
    // The rest in runs of whole bands, one run a part.
    std::array<avifResult, MOST_PARTS> results{};
    run_parts(parts, [&](unsigned index) {
        const auto [first, end] = part_range(image.height - first_band, parts, index, BAND_ROWS);
        results[index] = convert_rows(image, format, static_cast<uint32_t>(first_band + first),
                                      static_cast<uint32_t>(first_band + end), state[index], pixels.data());
    });
    for (unsigned index = 0; index < parts; index++)
        if (results[index] != AVIF_RESULT_OK)
            return failed(results[index]);
    return Error::none;
}

}  // namespace host::avif

// The WebP reader, on libwebp: lossy, lossless and alpha, and an animation's first frame on its canvas.
//
//   offset  size  field
//   0       4     "RIFF"
//   4       4     the size of what follows, little-endian
//   8       4     "WEBP"
//   12      ...   chunks of a four-byte tag, a 32-bit little-endian size and the data, padded to even:
//                 "VP8 " a lossy key frame (14-bit width and height at data offset 6 and 8),
//                 "VP8L" a lossless picture (0x2F, then 14-bit width - 1 and height - 1),
//                 "VP8X" the extended header: flags (alpha, animation, ...), then 24-bit canvas width - 1
//                        and height - 1, followed by ICCP, ALPH, ANIM, ANMF, EXIF, XMP chunks.
//
// A still picture is decoded straight into the store as ARGB. Of an animation, frame 1 is decoded into
// the store at its place on the canvas, as the format defines: the canvas starts transparent (the
// background colour is only a hint to players, and libwebp leaves it alone, as we do). The ICC profile,
// EXIF and XMP are never looked at.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "base/heap_ahead.h"
#include "formats/bounds.h"
#include "formats/formats.h"
#include "formats/modules/module.h"
#include "formats/modules/webp_lossless.h"

namespace host {

namespace {

// WebPBitstreamFeatures::format.
constexpr int FORMAT_LOSSY = 1;

// A VP8 macroblock's side, in pixels.
constexpr uint64_t MACROBLOCK_SIDE = 16;

struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

Error error_of(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK: return Error::none;
    case VP8_STATUS_OUT_OF_MEMORY: return Error::no_memory;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Error::unsupported;
    default: return Error::corrupt;
    }
}

// A lossy picture's macroblocks against what `bytes` of it can code; a lossless one has no such bound.
Error check_bound(const WebPBitstreamFeatures& features, uint64_t bytes)
{
    if (features.format != FORMAT_LOSSY)
        return Error::none;
    const uint64_t columns = (uint64_t(features.width) + MACROBLOCK_SIDE - 1) / MACROBLOCK_SIDE;
    const uint64_t rows = (uint64_t(features.height) + MACROBLOCK_SIDE - 1) / MACROBLOCK_SIDE;
    return bounds::check(columns * rows, bounds::webp_lossy_macroblocks(bytes));
}

// libwebp's decode, with the heap made ready for a lossless decoder's block (base/heap_ahead.h), and a MiB
// over for its smaller blocks, which may come first.
VP8StatusCode decode_ready(std::span<const uint8_t> bytes, const WebPBitstreamFeatures& features,
                           WebPDecoderConfig& config)
{
    constexpr size_t SMALLER_BLOCKS = size_t{1} << 20;
    const size_t block = features.format == FORMAT_LOSSY
                             ? 0
                             : webp_lossless::block_bytes(bytes, uint64_t(features.width), uint64_t(features.height));
    const HeapAhead ready(block == 0 ? 0 : block + SMALLER_BLOCKS);
    return WebPDecode(bytes.data(), bytes.size(), &config);
}

Error decode_still(std::span<const uint8_t> file, const WebPBitstreamFeatures& features, Picture& picture)
{
    picture.pixels = Bytes(size_t(features.width) * size_t(features.height) * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Error::unsupported;
    config.output.colorspace = MODE_ARGB;
    // A second thread filters the rows the first has decoded (lossy files; a lossless one has no filter).
    config.options.use_threads = 1;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.pixels.data();
    config.output.u.RGBA.stride = features.width * 4;
    config.output.u.RGBA.size = picture.pixels.size();
    const Error error = error_of(decode_ready(file, features, config));
    WebPFreeDecBuffer(&config.output);
    return error;
}

// Frame 1 of an animation, drawn as libwebp's animation decoder draws it but straight onto the store: the
// canvas starts transparent and frame 1, a key frame by definition, replaces its rectangle whatever its
// blending bit says, since there is nothing beneath to blend with. The animation decoder would hold two
// canvases of its own besides the store; decoding the frame in place costs only what its codec needs.
Error decode_animation(std::span<const uint8_t> file, const WebPBitstreamFeatures& canvas, Picture& picture)
{
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
    if (!demux)
        return Error::corrupt;
    if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != uint32_t(canvas.width) ||
        WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != uint32_t(canvas.height))
        return Error::corrupt;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        return Error::corrupt;
    const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&frame, &WebPDemuxReleaseIterator);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Error::unsupported;
    if (Error error = error_of(WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input));
        error != Error::none)
        return error;
    if (Error error = check_bound(config.input, frame.fragment.size); error != Error::none)
        return error;
    // The demuxer holds every frame within the canvas, and the frame's own header to its rectangle.
    if (config.input.width != frame.width || config.input.height != frame.height || frame.x_offset < 0 ||
        frame.y_offset < 0 || frame.x_offset + frame.width > canvas.width ||
        frame.y_offset + frame.height > canvas.height)
        return Error::corrupt;
    const bool uncovered =
        frame.x_offset != 0 || frame.y_offset != 0 || frame.width != canvas.width || frame.height != canvas.height;

    picture.set_true_colour(canvas.has_alpha || uncovered);
    picture.pixels = Bytes(size_t(canvas.width) * size_t(canvas.height) * 4);
    if (uncovered)
        std::memset(picture.pixels.data(), 0, picture.pixels.size());
    const size_t stride = size_t(canvas.width) * 4;
    const size_t origin = size_t(frame.y_offset) * stride + size_t(frame.x_offset) * 4;
    config.output.colorspace = MODE_ARGB;
    config.options.use_threads = 1;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.pixels.data() + origin;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = picture.pixels.size() - origin;
    const Error error = error_of(decode_ready({frame.fragment.bytes, frame.fragment.size}, config.input, config));
    WebPFreeDecBuffer(&config.output);
    return error;
}

}  // namespace

Error read_webp(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    // The headers alone, before anything is allocated: the canvas of an animation, else the picture.
    WebPBitstreamFeatures features;
    if (Error error = error_of(WebPGetFeatures(file.data(), file.size(), &features)); error != Error::none)
        return error;
    if (features.width <= 0 || features.height <= 0)
        return Error::corrupt;
    if (Error error = limits.check(uint64_t(features.width), uint64_t(features.height)); error != Error::none)
        return error;
    picture.width = uint32_t(features.width);
    picture.height = uint32_t(features.height);
    if (features.has_animation)
        return decode_animation(file, features, picture);
    if (Error error = check_bound(features, file.size()); error != Error::none)
        return error;
    picture.set_true_colour(features.has_alpha != 0);
    return decode_still(file, features, picture);
}

}  // namespace host

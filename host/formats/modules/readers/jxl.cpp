// The JPEG XL reader, on libjxl's decoder: the first frame, alpha included, as 8-bit sRGB.
//
// A file is either the bare codestream or the container around it:
//   codestream  FF 0A, then the size header (bit-packed: height and width, or a ratio of them) and the
//               image metadata (bit depth, extra channels such as alpha, colour encoding, orientation),
//               then frames
//   container   ISO-BMFF boxes: "JXL " (00 00 00 0C 4A 58 4C 20 0D 0A 87 0A), "ftyp" with brand "jxl ",
//               then "jxlc" (the whole codestream) or "jxlp" parts, and metadata boxes (Exif, xml, jumb)
//
// libjxl reports the basic information (size, alpha, orientation) as soon as it has read the headers,
// before it allocates anything for pixels: the limits are checked there. Pictures coded in libjxl's own
// colour space (XYB, every lossy one) are asked for in sRGB; lossless ones come in the space they were
// coded in, which for nearly every file is sRGB already. An animation gives its first frame as shown,
// composited by libjxl. libjxl turns the picture upright by its orientation, so a picture turned a quarter
// has its sides swapped. The metadata boxes are never asked for, so never decompressed.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstring>
#include <memory>

#include "formats/bounds.h"
#include "formats/formats.h"
#include "system/memory.h"

namespace host {

namespace {

// Orientations 5 to 8 are the ones that transpose.
constexpr uint32_t FIRST_TRANSPOSING_ORIENTATION = 5;
constexpr uint32_t RGBA_CHANNELS = 4;
// Files smaller than this decode sooner than a pool of threads starts.
constexpr size_t THREADED_FILE_BYTES = size_t{64} << 10;

// libjxl's memory manager over the counted allocator; it notes a failure, which libjxl reports as a plain
// error.
struct Allocator {
    bool ran_out = false;
};

void* allocate(void* opaque, size_t bytes)
{
    void* block = counted_malloc(bytes);
    if (block == nullptr)
        static_cast<Allocator*>(opaque)->ran_out = true;
    return block;
}

void release(void*, void* block)
{
    counted_free(block);
}

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDestroy {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

struct Session {
    JxlDecoder* decoder;
    const Limits& limits;
    uint64_t file_bytes;
    Picture& picture;
    JxlPixelFormat format{RGBA_CHANNELS, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    bool have_info = false;
};

Error take_basic_info(Session& session)
{
    JxlBasicInfo info;
    if (JxlDecoderGetBasicInfo(session.decoder, &info) != JXL_DEC_SUCCESS)
        return Error::corrupt;
    const bool transposed = info.orientation >= FIRST_TRANSPOSING_ORIENTATION;
    const uint32_t width = transposed ? info.ysize : info.xsize;
    const uint32_t height = transposed ? info.xsize : info.ysize;
    if (Error error = session.limits.check(width, height); error != Error::none)
        return error;
    if (Error error = bounds::check(uint64_t{width} * height, bounds::jxl_pixels(session.file_bytes));
        error != Error::none)
        return error;
    session.picture.width = width;
    session.picture.height = height;
    session.picture.set_true_colour(info.alpha_bits > 0);
    session.have_info = true;
    return Error::none;
}

void prefer_srgb(JxlDecoder* decoder)
{
    JxlColorEncoding srgb{};
    srgb.color_space = JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    // Refused for pictures not coded in XYB, which come as they are.
    JxlDecoderSetPreferredColorProfile(decoder, &srgb);
}

Error give_buffer(Session& session)
{
    size_t bytes = 0;
    if (!session.have_info ||
        JxlDecoderImageOutBufferSize(session.decoder, &session.format, &bytes) != JXL_DEC_SUCCESS ||
        bytes != size_t{session.picture.width} * session.picture.height * RGBA_CHANNELS)
        return Error::corrupt;
    session.picture.pixels = Bytes(bytes);
    return JxlDecoderSetImageOutBuffer(session.decoder, &session.format, session.picture.pixels.data(), bytes) ==
                   JXL_DEC_SUCCESS
               ? Error::none
               : Error::corrupt;
}

// RGBA as libjxl gives it, to the store's ARGB.
void to_argb(Bytes& pixels)
{
    uint8_t* bytes = pixels.data();
    for (size_t i = 0; i + RGBA_CHANNELS <= pixels.size(); i += RGBA_CHANNELS) {
        const uint8_t alpha = bytes[i + 3];
        std::memmove(bytes + i + 1, bytes + i, 3);
        bytes[i] = alpha;
    }
}

Error run(Session& session, const Allocator& allocator)
{
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(session.decoder);
        Error error = Error::none;
        switch (status) {
        case JXL_DEC_BASIC_INFO: error = take_basic_info(session); break;
        case JXL_DEC_COLOR_ENCODING: prefer_srgb(session.decoder); break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: error = give_buffer(session); break;
        case JXL_DEC_FULL_IMAGE: to_argb(session.picture.pixels); return Error::none;
        case JXL_DEC_ERROR: return allocator.ran_out ? Error::no_memory : Error::corrupt;
        // All of the file was given: more input wanted is a file cut short, and the end before a frame one
        // without any.
        case JXL_DEC_NEED_MORE_INPUT:
        case JXL_DEC_SUCCESS: return Error::corrupt;
        default: break;
        }
        if (error != Error::none)
            return error;
    }
}

}  // namespace

Error jxl_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    Allocator allocator;
    const JxlMemoryManager manager{&allocator, allocate, release};
    // The runner first, so that it outlives the decoder that uses it.
    const bool threaded = file.size() >= THREADED_FILE_BYTES;
    const std::unique_ptr<void, RunnerDestroy> runner(
        threaded ? JxlThreadParallelRunnerCreate(&manager, JxlThreadParallelRunnerDefaultNumWorkerThreads()) : nullptr);
    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(&manager));
    if (!decoder || (threaded && !runner))
        return Error::no_memory;
    constexpr int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        (threaded &&
         JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return allocator.ran_out ? Error::no_memory : Error::corrupt;
    JxlDecoderCloseInput(decoder.get());
    Session session{decoder.get(), limits, file.size(), picture};
    return run(session, allocator);
}

}  // namespace host

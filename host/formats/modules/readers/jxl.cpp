// The JPEG XL reader, on libjxl's decoder: the first frame, alpha included, as 8 bits in its own colour space.
//
// A file is either the bare codestream or the container around it:
//   codestream  FF 0A, then the size header (bit-packed: height and width, or a ratio of them) and the
//               image metadata (bit depth, extra channels such as alpha, colour encoding, orientation),
//               then frames
//   container   ISO-BMFF boxes: "JXL " (00 00 00 0C 4A 58 4C 20 0D 0A 87 0A), "ftyp" with brand "jxl ",
//               then "jxlc" (the whole codestream) or "jxlp" parts, and metadata boxes (Exif, xml, jumb)
//
// libjxl reports the basic information (size, alpha, orientation) as soon as it has read the headers,
// before it allocates anything for pixels: the limits are checked there. Pixels come in the picture's own
// colour space, as djxl gives them (see choose_colour_space). An animation gives its first frame as shown,
// composited by libjxl. libjxl turns the picture upright by its orientation, so a picture turned a quarter
// has its sides swapped. The metadata boxes are never asked for, so never decompressed.
//
// libjxl 0.7 can end the process it runs in: it traps after some failed allocations, and its thread pool
// ends the process when it gets fewer threads than it asked for. So the headers are read here, and the
// picture is decoded in a child process (formats/modules/in_child.h) whose pixels are copied back into the
// store; a child that dies is a load that failed, never a run that did. A child that ran short of memory with
// threads, or died starting them, is run again with none, as a decode is wherever no thread can be had.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/version.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/cores.h"
#include "base/memory.h"
#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/modules/avif_boxes.h"
#include "formats/modules/in_child.h"
#include "formats/modules/jxl_frame.h"
#include "formats/modules/module.h"
#include "formats/samples.h"

namespace host {

namespace {

// Orientations 5 to 8 are the ones that transpose.
constexpr uint32_t FIRST_TRANSPOSING_ORIENTATION = 5;
constexpr uint32_t RGBA_CHANNELS = 4;
// Pictures of fewer pixels than this (512 x 512) decode sooner on one thread than with a pool of threads:
// over crops of one picture (cjxl -d 1), one thread was as fast or faster up to 480 x 400, the pool from
// 560 x 480 on.
constexpr uint64_t THREADED_PIXELS = uint64_t{1} << 18;

// libjxl's memory manager over the counted allocator; it notes a failure, which libjxl reports as a plain
// error, and counts the allocations, in the report that a decoding child shares with its parent.
void* allocate(void* opaque, size_t bytes)
{
    auto* report = static_cast<in_child::Report*>(opaque);
    report->allocations++;
    void* block = counted_malloc(bytes);
    if (block == nullptr)
        report->ran_out = true;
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
    std::span<const uint8_t> file;
    const Limits& limits;
    Picture& picture;
    std::span<uint8_t> store;  // the picture's pixels, made before the decode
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
    if (Error error = bounds::check(uint64_t{width} * height, bounds::jxl_pixels(session.file.size()));
        error != Error::none)
        return error;
    session.picture.width = width;
    session.picture.height = height;
    session.picture.set_true_colour(info.alpha_bits > 0);
    session.have_info = true;
    return Error::none;
}

// The colour space the pixels come in. A picture whose own colour space libjxl names (sRGB, or primaries
// with a transfer curve, as a PNG's gAMA and cHRM give) comes in that space, as djxl and vips give it:
// lossless pictures are coded in it, and libjxl turns XYB into it by its own direct route. Asking for
// sRGB instead would convert a picture of any other curve (cjxl keeps a gAMA of 0.45455 as such) by
// other arithmetic: that, not its alpha, is what set a lossy picture with alpha from ImageMagick up to
// 9 away from djxl's, and the framework manages no colour of any other format either. Only an XYB
// picture whose space is an ICC profile is asked for in sRGB, as libjxl would otherwise give it linear.
void choose_colour_space(JxlDecoder* decoder)
{
    JxlColorEncoding own;
#if JPEGXL_NUMERIC_VERSION < JPEGXL_COMPUTE_NUMERIC_VERSION(0, 9, 0)
    const JxlDecoderStatus named =
        JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &own);
#else
    const JxlDecoderStatus named = JxlDecoderGetColorAsEncodedProfile(decoder, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &own);
#endif
    if (named == JXL_DEC_SUCCESS)
        return;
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
        bytes != size_t{session.picture.width} * session.picture.height * RGBA_CHANNELS ||
        bytes != session.store.size())
        return Error::corrupt;
    return JxlDecoderSetImageOutBuffer(session.decoder, &session.format, session.store.data(), bytes) == JXL_DEC_SUCCESS
               ? Error::none
               : Error::corrupt;
}

// What libjxl's refusal of a whole file means. libjxl 0.7 refuses splines past limits of its own (more
// control points than half the picture's pixels), which the format sets no such bound on, and it says no
// more of why than of a broken file: a first frame that draws splines is taken as one of those, a variant
// we do not read.
Error refusal(std::span<const uint8_t> file)
{
    const std::optional<uint64_t> flags = jxl_frame::first_frame_flags(file);
    return flags && (*flags & jxl_frame::FLAG_SPLINES) != 0 ? Error::unsupported : Error::corrupt;
}

Error run(Session& session, const in_child::Report& report)
{
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(session.decoder);
        Error error = Error::none;
        switch (status) {
        case JXL_DEC_BASIC_INFO: error = take_basic_info(session); break;
        case JXL_DEC_COLOR_ENCODING: choose_colour_space(session.decoder); break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: error = give_buffer(session); break;
        case JXL_DEC_FULL_IMAGE: rgba_to_argb(session.store); return Error::none;
        case JXL_DEC_ERROR: return report.ran_out ? Error::no_memory : refusal(session.file);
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

constexpr size_t SIGNATURE_BOX_BYTES = 12;

// libjxl 0.7 loses its place at a box whose size takes the 64-bit field (size 1, then the size after the
// type), which the container allows for any box. Its 16-byte header is rewritten in place as an empty
// 8-byte free box and then the box with a 32-bit size, so that its contents stay where they were; a box
// too large for 32 bits would not fit in a file that is read whole anyway.
void narrow_large_boxes(std::span<uint8_t> file)
{
    if (file.size() < SIGNATURE_BOX_BYTES || file[0] == 0xFF)
        return;  // a bare codestream
    size_t at = SIGNATURE_BOX_BYTES;
    avif_boxes::Box box;
    size_t length = 0;
    while (avif_boxes::next_box(file.subspan(at), box, length)) {
        if (endian::be32(file.data() + at) == 1 && length - avif_boxes::LARGE_SIZE_BYTES <= UINT32_MAX) {
            uint8_t* header = file.data() + at;
            uint8_t type[4];
            std::memcpy(type, header + 4, 4);
            endian::store_be32(header, avif_boxes::BOX_HEADER_BYTES);
            std::memcpy(header + 4, "free", 4);
            endian::store_be32(header + 8, static_cast<uint32_t>(length - avif_boxes::LARGE_SIZE_BYTES));
            std::memcpy(header + 12, type, 4);
        }
        at += length;
    }
}

// A pool of libjxl's threads, or null where none can be had: the system's refusal comes as an exception
// from the pool (std::system_error), and a decode without a pool runs on the calling thread.
void* make_runner(const JxlMemoryManager& manager, in_child::Report& report)
{
    report.starting_threads = true;
    void* runner = nullptr;
    try {
        runner = JxlThreadParallelRunnerCreate(&manager, static_cast<size_t>(usable_cores()));
    } catch (...) {
        runner = nullptr;
    }
    report.starting_threads = false;
    return runner;
}

// The picture decoded into `store`, which its headers (read by read_header) sized.
Error decode(std::span<const uint8_t> file, const Limits& limits, Picture& picture, std::span<uint8_t> store,
             bool threaded, in_child::Report& report)
{
    const JxlMemoryManager manager{&report, allocate, release};
    // The runner first, so that it outlives the decoder that uses it.
    const std::unique_ptr<void, RunnerDestroy> runner(threaded ? make_runner(manager, report) : nullptr);
    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(&manager));
    if (!decoder)
        return Error::no_memory;
    constexpr int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
    // Premultiplied colours are divided by their alpha, as djxl has them: the store's alpha is straight.
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        (runner &&
         JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return report.ran_out ? Error::no_memory : Error::corrupt;
    // The input stays open: a file cut short is then more input wanted, told apart from a refusal.
    Session session{decoder.get(), file, limits, picture, store};
    return run(session, report);
}

// The headers alone, read in this process: the picture's size against the limits, before the store is made.
Error read_header(std::span<const uint8_t> file, const Limits& limits, Picture& picture)
{
    const quiet::StderrToNowhere quiet;
    in_child::Report report;
    const JxlMemoryManager manager{&report, allocate, release};
    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(&manager));
    if (!decoder)
        return Error::no_memory;
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return report.ran_out ? Error::no_memory : Error::corrupt;
    JxlDecoderCloseInput(decoder.get());
    Session session{decoder.get(), file, limits, picture, {}};
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_BASIC_INFO)
        return take_basic_info(session);
    return status == JXL_DEC_ERROR && report.ran_out ? Error::no_memory : Error::corrupt;
}

}  // namespace

Error read_jxl(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    narrow_large_boxes(file);
    if (Error error = read_header(file, limits, picture); error != Error::none)
        return error;
    const size_t bytes = size_t{picture.width} * picture.height * RGBA_CHANNELS;
    Bytes store;
    // Made in this process while the child decodes, and kept for a second try; the pixel read's block
    // after it, on a thread of its own.
    const auto place = [&]() {
        if (store.size() != bytes) {
            store = Bytes(bytes);
            blocks_ahead::picture_size(picture.width, picture.height);
        }
        return store.span();
    };
    const in_child::SharedReport shared;
    if (shared.get() == nullptr)
        return Error::no_memory;
    in_child::Report& report = *shared.get();
    bool threaded = uint64_t{picture.width} * picture.height >= THREADED_PIXELS;
    for (;;) {
        const auto decoded =
            in_child::run(report, bytes, place, [&](in_child::Report& child, const in_child::Channel& back) {
                // The parent's block, made beside this decode, is the allocation before the library's: the
                // tests' countdown, copied at the fork, counts it here too.
                if (allocation_fault::next_fails())
                    return Error::no_memory;
                const in_child::ChildBlock own(bytes);
                if (own.empty()) {
                    child.ran_out = true;
                    return Error::no_memory;
                }
                const Error error = decode(file, limits, picture, own.span(), threaded, child);
                return error != Error::none || back.send(own.span()) ? error : Error::corrupt;
            });
        // The child's allocations count here as they would have, for the tests' countdown.
        for (uint64_t i = 0; i < report.allocations; i++)
            allocation_fault::next_fails();
        Error error = Error::none;
        if (!decoded) {
            // No process could be made, so no thread could either: the picture is decoded here, on this thread.
            const quiet::StderrToNowhere quiet;
            in_child::Report here;
            error = decode(file, limits, picture, place(), false, here);
        } else if (threaded && store.size() == bytes && (*decoded == Error::no_memory || report.starting_threads)) {
            // Each thread's stack is address space of its own: a decode that ran short with threads, or died
            // starting them, is tried once more on one thread; one whose block could not be made here is not.
            threaded = false;
            continue;
        } else {
            error = *decoded;
        }
        if (error == Error::none)
            picture.pixels = std::move(store);
        return error;
    }
}

}  // namespace host

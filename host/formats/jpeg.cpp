// JPEG through libjpeg-turbo: baseline, progressive, arithmetic, greyscale, RGB, CMYK and YCCK.
//
// The file is a run of markers, each 0xFF and a code; all but SOI, EOI and RSTn open a segment whose
// big-endian length (2) counts itself:
//   FFD8        SOI, first in the file
//   FFC0..FFCF  SOFn, the frame (not FFC4, FFC8, FFCC): precision (1), height (2), width (2), components
//               (1), then for each its id (1), sampling factors (1: horizontal << 4 | vertical, each 1 to
//               4) and quantisation table (1). C0 baseline, C1 extended and C2 progressive are Huffman
//               coded, C9 and CA their arithmetic-coded kin; C3 and CB (lossless) and C5..C7 and CD..CF
//               (hierarchical) are valid processes that libjpeg does not decode.
//   FFC4 DHT, FFCC DAC, FFDB DQT, FFDD DRI: tables and the restart interval
//   FFDA        SOS, a scan: its components and coefficients, then entropy-coded data in which 0xFF is
//               followed by 0x00, and restart markers FFD0..FFD7 between intervals
//   FFD9        EOI, last in the file
//
// libjpeg reports errors by calling a function that must not return, so it leaves by longjmp. All of
// libjpeg's work happens inside decode(), whose frame holds nothing with a destructor; the C++ side
// (the Picture and its store) is only touched through noexcept helpers that never see a longjmp.
//
// A stream that libjpeg can only finish by making up data is corrupt: a truncated file (libjpeg would
// pad it with grey), entropy data that hits a marker early, a bad Huffman or arithmetic code, or lost
// restart markers. We stop at the first such warning instead of handing out a picture that is partly
// invented. Warnings about metadata alone (stray bytes between markers, an unknown JFIF revision or
// Adobe transform code, a broken ICC profile) leave every pixel intact and are ignored.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/bounds.h"
#include "formats/formats.h"

namespace host {

namespace {

// Real files have a dozen scans at most; a few thousand empty ones would keep us busy for minutes.
constexpr long MAX_SCANS = 1000;

// Greyscale is kept indexed, through a palette of every level.
constexpr uint8_t GREY_DEPTH = 8;
constexpr uint32_t GREY_LEVELS = 256;

// The memory manager's own allocators, which the counted ones below stand in front of.
struct Allocators {
    decltype(jpeg_memory_mgr::alloc_small) small = nullptr;
    decltype(jpeg_memory_mgr::alloc_large) large = nullptr;
    decltype(jpeg_memory_mgr::alloc_sarray) sample_rows = nullptr;
    decltype(jpeg_memory_mgr::alloc_barray) block_rows = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) virtual_arrays = nullptr;
};

struct ErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to us
    std::jmp_buf escape;
    Error error = Error::none;
    Allocators allocators;
};

ErrorManager& manager_of(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

[[noreturn]] void leave(j_common_ptr cinfo, Error error)
{
    manager_of(cinfo).error = error;
    std::longjmp(manager_of(cinfo).escape, 1);
}

Error fatal_error_code(j_common_ptr cinfo)
{
    switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY: return Error::no_memory;
    case JERR_IMAGE_TOO_BIG:  // a side over libjpeg's own 65500
        return Error::too_large;
    case JERR_SOF_UNSUPPORTED:  // lossless and hierarchical processes
    case JERR_NOT_COMPILED: return Error::unsupported;
    case JERR_BAD_PRECISION:
        // 12-bit samples are a real variant we do not read; any other precision is a broken header.
        return cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->data_precision == 12
                   ? Error::unsupported
                   : Error::corrupt;
    default: return Error::corrupt;
    }
}

void on_error(j_common_ptr cinfo)
{
    leave(cinfo, fatal_error_code(cinfo));
}

void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC: return;
    default: leave(cinfo, Error::corrupt);
    }
}

void on_output(j_common_ptr)
{
}

void on_progress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MAX_SCANS)
        leave(cinfo, Error::corrupt);
}

// libjpeg's allocations under the host's allocation countdown. The memory manager's row allocators and
// its virtual arrays take their memory without going through its own pointers, so each is counted as
// one allocation of its own. One that is to fail leaves as libjpeg's own would when malloc gives null.
void fail_if_counted_out(j_common_ptr cinfo)
{
    if (allocation_fault::next_fails()) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->error_exit(cinfo);
    }
}

void* counted_small(j_common_ptr cinfo, int pool, size_t bytes)
{
    fail_if_counted_out(cinfo);
    return manager_of(cinfo).allocators.small(cinfo, pool, bytes);
}

void* counted_large(j_common_ptr cinfo, int pool, size_t bytes)
{
    fail_if_counted_out(cinfo);
    return manager_of(cinfo).allocators.large(cinfo, pool, bytes);
}

JSAMPARRAY counted_sample_rows(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION rows)
{
    fail_if_counted_out(cinfo);
    return manager_of(cinfo).allocators.sample_rows(cinfo, pool, samples, rows);
}

JBLOCKARRAY counted_block_rows(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION rows)
{
    fail_if_counted_out(cinfo);
    return manager_of(cinfo).allocators.block_rows(cinfo, pool, blocks, rows);
}

void counted_virtual_arrays(j_common_ptr cinfo)
{
    fail_if_counted_out(cinfo);
    manager_of(cinfo).allocators.virtual_arrays(cinfo);
}

// Puts the counted allocators in front of the memory manager's, which jpeg_create_decompress has made.
void count_allocations(j_common_ptr cinfo)
{
    jpeg_memory_mgr& memory = *cinfo->mem;
    manager_of(cinfo).allocators = {memory.alloc_small, memory.alloc_large, memory.alloc_sarray, memory.alloc_barray,
                                    memory.realize_virt_arrays};
    memory.alloc_small = counted_small;
    memory.alloc_large = counted_large;
    memory.alloc_sarray = counted_sample_rows;
    memory.alloc_barray = counted_block_rows;
    memory.realize_virt_arrays = counted_virtual_arrays;
}

// The picture's size against what the file can carry (formats/bounds.h): the component with the fewest
// blocks has at least a bit for each of them in a Huffman-coded file.
Error check_bound(const jpeg_decompress_struct& cinfo, size_t file_bytes)
{
    if (cinfo.arith_code)
        return Error::none;
    uint64_t fewest = UINT64_MAX;
    for (int i = 0; i < cinfo.num_components; i++) {
        const jpeg_component_info& component = cinfo.comp_info[i];
        fewest = std::min(fewest, uint64_t{component.width_in_blocks} * component.height_in_blocks);
    }
    return bounds::check(fewest, bounds::jpeg_huffman_blocks(file_bytes));
}

// What decode() is given and what it hands back; plain data, so that a longjmp may cross it.
struct Session {
    std::span<const uint8_t> file;
    const Limits* limits;
    Picture* picture;
};

// Sets up the store for a picture of this size, or says why not. Never lets an exception out.
Error prepare_store(Picture& picture, uint32_t width, uint32_t height, bool grey) noexcept
{
    try {
        picture.width = width;
        picture.height = height;
        // libjpeg decodes on this core alone: the pixel read's block is made on another meanwhile.
        blocks_ahead::picture_size(width, height);
        if (grey) {
            picture.layout = Picture::Layout::chunky;
            picture.depth = GREY_DEPTH;
            for (uint32_t level = 0; level < GREY_LEVELS; level++) {
                const auto value = static_cast<uint8_t>(level);
                picture.palette.push_back(Rgb{value, value, value});
            }
            picture.pixels = Bytes(size_t{width} * height);
        } else {
            picture.set_true_colour(false);
            picture.pixels = Bytes(size_t{width} * height * 4);
        }
    } catch (const std::bad_alloc&) {
        return Error::no_memory;
    }
    return Error::none;
}

// c × k / 255, rounded to nearest.
uint8_t ink_product(uint32_t c, uint32_t k)
{
    return static_cast<uint8_t>((2 * c * k + 255) / 510);
}

// Turns rows of C, M, Y, K in place into A, R, G, B. Adobe's writers store the inks inverted
// (255 is no ink), so then the colour is simply C × K / 255; plain CMYK is inverted first.
void cmyk_to_argb(std::span<uint8_t> pixels, bool inverted)
{
    const uint8_t flip = inverted ? 0 : 255;
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        const uint32_t c = pixels[i] ^ flip;
        const uint32_t m = pixels[i + 1] ^ flip;
        const uint32_t y = pixels[i + 2] ^ flip;
        const uint32_t k = pixels[i + 3] ^ flip;
        pixels[i] = 255;
        pixels[i + 1] = ink_product(c, k);
        pixels[i + 2] = ink_product(m, k);
        pixels[i + 3] = ink_product(y, k);
    }
}

// Everything libjpeg does for one file. Only trivially destructible objects live in this frame.
Error decode(Session& session)
{
    ErrorManager errors;
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.base.output_message = on_output;
    // Both volatile: they are read after a longjmp back here.
    volatile bool created = false;
    volatile Error failure = Error::none;

    if (setjmp(errors.escape) != 0) {
        failure = errors.error;
    } else {
        jpeg_create_decompress(&cinfo);
        created = true;
        count_allocations(reinterpret_cast<j_common_ptr>(&cinfo));
        progress.progress_monitor = on_progress;
        cinfo.progress = &progress;
        jpeg_mem_src(&cinfo, session.file.data(), static_cast<unsigned long>(session.file.size()));
        jpeg_read_header(&cinfo, TRUE);

        bool grey = false;
        bool cmyk = false;
        switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            grey = true;
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
        case JCS_RGB: cinfo.out_color_space = JCS_EXT_ARGB; break;
        case JCS_CMYK:
        case JCS_YCCK:
            cmyk = true;
            cinfo.out_color_space = JCS_CMYK;
            break;
        default: failure = Error::unsupported; break;
        }

        if (failure == Error::none)
            failure = session.limits->check(cinfo.image_width, cinfo.image_height);
        if (failure == Error::none)
            failure = check_bound(cinfo, session.file.size());
        if (failure == Error::none) {
            jpeg_calc_output_dimensions(&cinfo);
            failure = prepare_store(*session.picture, cinfo.output_width, cinfo.output_height, grey);
        }
        if (failure == Error::none) {
            jpeg_start_decompress(&cinfo);
            uint8_t* const store = session.picture->pixels.data();
            const size_t row_bytes = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = store + size_t{cinfo.output_scanline} * row_bytes;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            if (cmyk)
                cmyk_to_argb(session.picture->pixels.span(), cinfo.saw_Adobe_marker);
        }
    }
    if (created)
        jpeg_destroy_decompress(&cinfo);
    return failure;
}

}  // namespace

bool jpeg_recognise(std::span<const uint8_t> file)
{
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

Error jpeg_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!jpeg_recognise(file))
        return Error::corrupt;
    Session session{file, &limits, &picture};
    return decode(session);
}

}  // namespace host

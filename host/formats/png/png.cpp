// The PNG reader: palette and grey pictures of up to 8 bits stay indexed, the rest becomes ARGB. The
// chunk layout is drawn out in png_internal.h.
//
// libspng checks every chunk that the picture uses. Plain 8-bit pictures, the common case, take the 8-bit
// route (png_direct.cpp); interlaced pictures and the other depths are decoded here by libspng, scanline
// by scanline.
//
// Choices where decoders disagree:
//  - Ancillary chunks other than tRNS are sifted out of the file unread before libspng sees it: nothing
//    of them is inflated, parsed or checksummed, so no text, profile or private chunk, however large,
//    damaged or misplaced, fails a load. The PNG definition has a decoder ignore the ancillary chunks it
//    does not need and lets it ignore a damaged one; libpng only warns about them. tRNS, which the
//    picture uses, is checked like a critical chunk.
//  - Image data that inflates past the picture's rows gives the rows; the rest is not read. libpng
//    reads such files with a warning.
//  - Image data in two runs of IDAT chunks is corrupt, whatever lies between them.
//  - A pixel that names an entry past PLTE is corrupt: the PNG definition calls it an error, and libpng
//    reports it too. It is not made black, as the BMP and GIF readers do, since those formats leave it open.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/memory.h"
#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/png/png_internal.h"
#include "formats/samples.h"

namespace host {

namespace png {

namespace {

// Adam7: where each pass starts and how far apart its pixels and rows are.
constexpr std::array<uint32_t, 7> PASS_X_START = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<uint32_t, 7> PASS_X_STEP = {8, 8, 4, 4, 2, 2, 1};
constexpr std::array<uint32_t, 7> PASS_Y_START = {0, 0, 4, 0, 2, 0, 1};
constexpr std::array<uint32_t, 7> PASS_Y_STEP = {8, 8, 8, 4, 4, 2, 2};

thread_local bool memory_ran_out = false;

void* noted(void* block, size_t bytes)
{
    if (block == nullptr && bytes != 0)
        memory_ran_out = true;
    return block;
}

}  // namespace

MemoryWatch::MemoryWatch()
{
    memory_ran_out = false;
}

MemoryWatch::~MemoryWatch()
{
    memory_ran_out = false;
}

bool MemoryWatch::ran_out() const
{
    return memory_ran_out;
}

void* watched_malloc(size_t bytes)
{
    return noted(counted_malloc(bytes), bytes);
}

void* watched_calloc(size_t count, size_t bytes)
{
    return noted(counted_calloc(count, bytes), count * bytes);
}

void* watched_realloc(void* block, size_t bytes)
{
    return noted(counted_realloc(block, bytes), bytes);
}

Error error_of(int code)
{
    switch (code) {
    case SPNG_OK: return Error::none;
    case SPNG_EMEM: return Error::no_memory;
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW: return Error::too_large;
    // The chunk limits are the file's own size (new_context), so a chunk past them runs past the file.
    case SPNG_ECHUNK_LIMITS: return Error::corrupt;
    case SPNG_ECHUNK_UNKNOWN_CRITICAL: return Error::unsupported;
    default: return Error::corrupt;
    }
}

uint32_t channels(uint8_t colour_type)
{
    switch (colour_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
    }
}

Context new_context(std::span<const uint8_t> png, size_t file_size)
{
    spng_alloc allocator = {watched_malloc, watched_realloc, watched_calloc, counted_free};
    Context context(spng_ctx_new2(&allocator, 0));
    if (!context)
        return context;
    // A broken checksum in a chunk that is left is a broken file, not a chunk to skip.
    spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_image_limits(context.get(), Limits::max_side, Limits::max_side);
    // Nothing of what libspng is given to keep is compressed: no chunk it stores can need more than the file.
    const size_t chunk_limit = std::min<size_t>(file_size, CHUNK_MAX_LENGTH);
    spng_set_chunk_limits(context.get(), chunk_limit, file_size);
    if (spng_set_png_buffer(context.get(), png.data(), png.size()) != SPNG_OK)
        context.reset();
    return context;
}

namespace {

// Decodes scanline after scanline, interlaced or not, handing each to `place` with the row it belongs to
// and where its pixels go in that row: from `start`, every `step` pixels. Every scanline must arrive.
template <typename Place>
Error decode_scanlines(spng_ctx* context, const spng_ihdr& header, int format, int flags, size_t widest, Place place)
{
    if (int code = spng_decode_image(context, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE); code != SPNG_OK)
        return error_of(code);
    std::vector<uint8_t> scanline(widest);
    const bool interlaced = header.interlace_method == SPNG_INTERLACE_ADAM7;
    for (;;) {
        spng_row_info row{};
        if (int code = spng_get_row_info(context, &row); code != SPNG_OK)
            return error_of(code);
        const int code = spng_decode_scanline(context, scanline.data(), scanline.size());
        if (code != SPNG_OK && code != SPNG_EOI)
            return error_of(code);
        if (row.row_num >= header.height || row.pass < 0 || row.pass >= 7)
            return Error::corrupt;
        const auto pass = static_cast<uint32_t>(row.pass);
        place(scanline.data(), row.row_num, interlaced ? PASS_X_START[pass] : 0, interlaced ? PASS_X_STEP[pass] : 1);
        if (code == SPNG_EOI)
            return Error::none;
    }
}

// The palette's own alpha from tRNS, summed up as the masking it calls for.
void take_palette_alpha(const spng_trns& trns, Picture& picture)
{
    const size_t entries = picture.palette.size();
    std::vector<uint8_t> alpha(entries, 255);
    std::copy_n(trns.type3_alpha, std::min<size_t>(trns.n_type3_entries, entries), alpha.begin());
    picture.set_palette_alpha(std::move(alpha));
}

// Every pixel of an indexed store names an entry of its palette. A grey store's palette has every level.
Error check_indices(const Picture& picture)
{
    // A palette of an entry for every value of the depth (every grey picture's) leaves no index to check.
    if (picture.layout != Picture::Layout::chunky || picture.palette.size() >= (size_t{1} << picture.depth))
        return Error::none;
    const std::span<const uint8_t> indices = picture.pixels.span();
    const uint8_t highest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    return highest < picture.palette.size() ? Error::none : Error::corrupt;
}

bool is_indexed(const spng_ihdr& header)
{
    return header.color_type == SPNG_COLOR_TYPE_INDEXED ||
           (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE && header.bit_depth <= 8);
}

}  // namespace

Error describe(spng_ctx* context, const spng_ihdr& header, Picture& picture, std::optional<spng_trns>& key)
{
    // The first getter reads the chunks before the image: what it finds wrong with them is the file's error.
    spng_trns trns{};
    const int trns_code = spng_get_trns(context, &trns);
    if (trns_code != SPNG_OK && trns_code != SPNG_ECHUNKAVAIL)
        return error_of(trns_code);
    const bool has_trns = trns_code == SPNG_OK;
    if (!is_indexed(header)) {
        const bool has_alpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                               header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
        picture.set_true_colour(has_alpha);
        if (has_trns)
            key = trns;
        return Error::none;
    }
    picture.layout = Picture::Layout::chunky;
    picture.depth = header.bit_depth;
    if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        if (int code = spng_get_plte(context, &plte); code != SPNG_OK)
            return error_of(code);
        picture.palette.resize(plte.n_entries);
        for (uint32_t i = 0; i < plte.n_entries; i++)
            picture.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
        if (has_trns)
            take_palette_alpha(trns, picture);
    } else {
        const uint32_t levels = 1u << header.bit_depth;
        picture.palette.resize(levels);
        for (uint32_t i = 0; i < levels; i++) {
            const uint8_t grey = to_8_bits(i, levels - 1);
            picture.palette[i] = {grey, grey, grey};
        }
        // A key past the levels of the depth matches no pixel.
        if (has_trns && trns.gray < levels) {
            picture.set_transparent_colour(trns.gray);
        }
    }
    return Error::none;
}

namespace {

// libspng's own decoding, for interlaced pictures and depths other than 8.
Error decode_indexed(spng_ctx* context, const spng_ihdr& header, Picture& picture)
{
    picture.pixels = Bytes(size_t{header.width} * header.height);
    // Indices as the file packs them, leftmost pixel in the high bits, spread to a byte each.
    const uint32_t depth = header.bit_depth;
    const uint32_t per_byte = 8 / depth;
    const uint32_t mask = (1u << depth) - 1;
    const size_t widest = (size_t{header.width} * depth + 7) / 8;
    return decode_scanlines(context, header, SPNG_FMT_PNG, 0, widest,
                            [&](const uint8_t* scanline, uint32_t y, uint32_t start, uint32_t step) {
                                uint8_t* out = picture.pixels.data() + size_t{y} * header.width;
                                for (uint32_t x = start, i = 0; x < header.width; x += step, i++) {
                                    const uint32_t shift = 8 - depth * (i % per_byte + 1);
                                    out[x] = static_cast<uint8_t>((scanline[i / per_byte] >> shift) & mask);
                                }
                            });
}

Error decode_true_colour(spng_ctx* context, const spng_ihdr& header, Picture& picture)
{
    size_t size = 0;
    if (int code = spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size); code != SPNG_OK)
        return error_of(code);
    if (size != size_t{header.width} * header.height * 4)
        return Error::corrupt;
    picture.pixels = Bytes(size);
    if (header.bit_depth == 16) {
        // A scanline at a time through 16-bit RGBA, so that samples are rounded rather than cut to 8 bits
        // and the whole picture is never held at 16 bits.
        return decode_scanlines(context, header, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS, size * 2 / header.height,
                                [&](const uint8_t* scanline, uint32_t y, uint32_t start, uint32_t step) {
                                    uint8_t* out = picture.pixels.data() + size_t{y} * header.width * 4;
                                    for (uint32_t x = start, i = 0; x < header.width; x += step, i++) {
                                        std::array<uint16_t, 4> rgba;
                                        std::memcpy(rgba.data(), scanline + size_t{i} * 8, 8);
                                        uint8_t* pixel = out + size_t{x} * 4;
                                        pixel[0] = to_8_bits(rgba[3], 65535);
                                        pixel[1] = to_8_bits(rgba[0], 65535);
                                        pixel[2] = to_8_bits(rgba[1], 65535);
                                        pixel[3] = to_8_bits(rgba[2], 65535);
                                    }
                                });
    }
    if (int code = spng_decode_image(context, picture.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        code != SPNG_OK)
        return error_of(code);
    rgba_to_argb(picture.pixels.span());
    return Error::none;
}

// ---- Sifting out what the picture does not use ----

// Every critical chunk (libspng refuses those it does not know) and tRNS.
bool used(std::span<const uint8_t> type)
{
    return (type[0] & ANCILLARY_BIT) == 0 || is(type, TRNS);
}

// Where a walk of chunks stopped: at the image data, at IEND's end, or at the end of the file.
struct Walk {
    size_t at = 0;  // where the walk stopped
    size_t to = 0;  // where the kept chunks end
    bool image = false;
};

// Moves the chunks from `at` on that the picture uses down to `to`, dropping the others, until the image
// data or IEND. A chunk that does not fit in the file is kept with the rest of the file, for libspng to
// say what is wrong with it.
Walk keep_used(std::span<uint8_t> file, size_t at, size_t to)
{
    for (;;) {
        const std::optional<size_t> size = chunk_size(file, at);
        if (!size) {
            std::memmove(file.data() + to, file.data() + at, file.size() - at);
            return {file.size(), to + (file.size() - at), false};
        }
        const auto type = type_at(file, at);
        if (is(type, IDAT))
            return {at, to, true};
        if (used(type)) {
            std::memmove(file.data() + to, file.data() + at, *size);
            to += *size;
        }
        at += *size;
        if (is(type, IEND))
            return {at, to, false};
    }
}

// Whether an IDAT chunk comes after `at` and before IEND.
bool image_data_follows(std::span<const uint8_t> file, size_t at)
{
    for (std::optional<size_t> size; (size = chunk_size(file, at)); at += *size) {
        const auto type = type_at(file, at);
        if (is(type, IDAT))
            return true;
        if (is(type, IEND))
            return false;
    }
    return false;
}

// The file cut down, in its own buffer, to the chunks the picture uses. The image data stays where it is:
// the chunks before it are moved up to it, those after it down to it. Image data in a second run is left
// with everything after the first, for libspng to refuse.
std::span<uint8_t> sift(std::span<uint8_t> file)
{
    const Walk head = keep_used(file, SIGNATURE.size(), SIGNATURE.size());
    if (!head.image)
        return file.first(head.to);
    const size_t start = head.at - head.to;
    std::memmove(file.data() + start, file.data(), head.to);
    size_t at = head.at;
    for (std::optional<size_t> size; (size = chunk_size(file, at)) && is(type_at(file, at), IDAT);)
        at += *size;
    if (image_data_follows(file, at))
        return file.subspan(start);
    const Walk tail = keep_used(file, at, at);
    return file.subspan(start, tail.to - start);
}

// The image data's size once inflated, filter bytes included. Each pass of an interlaced picture is a
// picture of its own, with rows of its own width; a pass with no pixels has no rows.
uint64_t inflated_bytes(const spng_ihdr& header)
{
    const uint64_t bits = uint64_t{channels(header.color_type)} * header.bit_depth;
    const auto rows = [bits](uint64_t width, uint64_t height) {
        return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
    };
    if (header.interlace_method != SPNG_INTERLACE_ADAM7)
        return rows(header.width, header.height);
    const auto count = [](uint64_t size, uint32_t start, uint32_t step) {
        return size > start ? (size - start + step - 1) / step : 0;
    };
    uint64_t total = 0;
    for (size_t pass = 0; pass < PASS_X_START.size(); pass++)
        total += rows(count(header.width, PASS_X_START[pass], PASS_X_STEP[pass]),
                      count(header.height, PASS_Y_START[pass], PASS_Y_STEP[pass]));
    return total;
}

Error load(std::span<uint8_t> whole, const Limits& limits, Picture& picture)
{
    const std::span<uint8_t> file = sift(whole);
    Context context = new_context(file, whole.size());
    if (!context)
        return Error::no_memory;

    spng_ihdr header{};
    if (int code = spng_get_ihdr(context.get(), &header); code != SPNG_OK)
        return error_of(code);
    if (Error error = limits.check(header.width, header.height); error != Error::none)
        return error;
    if (Error error = bounds::check(inflated_bytes(header), bounds::png_image_bytes(whole.size()));
        error != Error::none)
        return error;
    picture.width = header.width;
    picture.height = header.height;

    if (header.bit_depth == 8 && header.interlace_method == SPNG_INTERLACE_NONE)
        if (std::optional<Error> error = load_8_bit(file, header, picture))
            return *error != Error::none ? *error : check_indices(picture);

    std::optional<spng_trns> key;
    if (Error error = describe(context.get(), header, picture, key); error != Error::none)
        return error;
    const Error error = is_indexed(header) ? decode_indexed(context.get(), header, picture)
                                           : decode_true_colour(context.get(), header, picture);
    if (error != Error::none)
        return error;
    // The chunks after the image, up to IEND: the last image chunk's checksum is only checked here, and a
    // file cut short of its end is not whole.
    if (Error chunks = error_of(spng_decode_chunks(context.get())); chunks != Error::none)
        return chunks;
    return check_indices(picture);
}

}  // namespace

}  // namespace png

bool png_recognise(std::span<const uint8_t> file)
{
    return file.size() >= png::SIGNATURE.size() &&
           std::equal(png::SIGNATURE.begin(), png::SIGNATURE.end(), file.begin());
}

Error png_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!png_recognise(file))
        return Error::corrupt;
    const png::MemoryWatch watch;
    const Error error = png::load(file, limits, picture);
    return error != Error::none && watch.ran_out() ? Error::no_memory : error;
}

}  // namespace host

// The direct route of the TIFF reader: blocks (strips or tiles) read with libtiff's decoders, their samples
// converted here into the store. A picture of several blocks is decoded on the cores this process may use,
// each thread with a libtiff handle of its own over the same bytes and buffers of its own, taking the next
// block until none is left; the blocks cover the store without overlap, so the threads never write the
// same byte and the picture is the same on one core as on many.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "base/error.h"
#include "formats/formats.h"
#include "formats/modules/readers/tiff_client.h"
#include "formats/modules/readers/tiff_samples.h"
#include "formats/modules/readers/tiff_shape.h"
#include "formats/samples.h"
#include "formats/thrown.h"

namespace host::tiff {

// The colour table, its 16-bit entries rounded to 8. Old writers stored 8-bit values in the 16-bit
// entries; a table whose every entry is below 256 is one of theirs and is taken as it is, as libtiff's
// own RGBA reader does.
inline Error take_palette(TIFF* tiff, const Shape& shape, std::vector<Rgb>& palette)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        return Error::corrupt;
    const size_t entries = size_t{1} << shape.bits();
    bool eight_bit = true;
    for (size_t i = 0; i < entries; i++)
        eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    auto to_8 = [eight_bit](uint16_t v) { return eight_bit ? static_cast<uint8_t>(v) : to_8_bits(v, 65535); };
    palette.resize(entries);
    for (size_t i = 0; i < entries; i++)
        palette[i] = {to_8(red[i]), to_8(green[i]), to_8(blue[i])};
    return Error::none;
}

// The decoder's state for one picture: the block buffers (one per plane), a row of levels, the rounding
// to 8 bits, and the colour table of a palette picture made ARGB.
struct Decoder {
    TIFF* tiff;
    const Shape& shape;
    Picture& picture;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> samples;  // one block row's pixels, `shape.samples` levels each
    std::vector<uint32_t> plane;    // one block row of one plane
    EightBit to_8;
    std::vector<Rgb> colour_table;
};

// One pixel's levels to ARGB: CMYK inks are taken off white, associated alpha divided out, each at the
// levels' own precision before the rounding to 8 bits; a palette's colours are 8 bits already.
inline void store_pixel(const Decoder& decoder, const uint32_t* s, uint8_t* out)
{
    const Shape& shape = decoder.shape;
    const uint64_t max = shape.max();
    const uint64_t alpha = shape.alpha ? s[shape.colours] : max;
    out[0] = decoder.to_8(static_cast<uint32_t>(alpha));
    if (shape.model == Model::palette) {
        const Rgb& colour = decoder.colour_table[s[0]];
        out[1] = colour.r, out[2] = colour.g, out[3] = colour.b;
        return;
    }
    uint64_t colour[3];
    if (shape.model == Model::cmyk) {
        for (int c = 0; c < 3; c++)
            colour[c] = ((max - s[c]) * (max - s[3]) + max / 2) / max;
    } else if (shape.colours == 1) {
        colour[0] = colour[1] = colour[2] = shape.min_is_white ? max - s[0] : s[0];
    } else {
        colour[0] = s[0], colour[1] = s[1], colour[2] = s[2];
    }
    if (shape.associated)
        for (uint64_t& c : colour)
            c = alpha == 0 ? 0 : std::min(max, (c * max + alpha / 2) / alpha);
    for (int c = 0; c < 3; c++)
        out[c + 1] = decoder.to_8(static_cast<uint32_t>(colour[c]));
}

// Reads block (x0, y0) in every plane it has; false on a decoder's error.
inline bool read_block(Decoder& decoder, uint32_t x0, uint32_t y0)
{
    const Shape& shape = decoder.shape;
    for (uint16_t p = 0; p < decoder.blocks.size(); p++) {
        auto& block = decoder.blocks[p];
        if (shape.by_rows) {
            const uint32_t rows = std::min(shape.block_height, shape.height - y0);
            for (uint32_t row = 0; row < rows; row++)
                if (TIFFReadScanline(decoder.tiff, block.data() + row * block_row_bytes(shape), y0 + row, p) < 0)
                    return false;
            continue;
        }
        const tmsize_t got = shape.tiled
                                 ? TIFFReadEncodedTile(decoder.tiff, TIFFComputeTile(decoder.tiff, x0, y0, 0, p),
                                                       block.data(), tmsize_t(block.size()))
                                 : TIFFReadEncodedStrip(decoder.tiff, TIFFComputeStrip(decoder.tiff, y0, p),
                                                        block.data(), tmsize_t(block.size()));
        if (got < 0)
            return false;
    }
    return true;
}

// Interleaved 8-bit RGB with straight alpha or none, the common case: its bytes are the colours as they
// are, so they go to the store without the general path's unpacking and rounding.
inline bool plain_rgb(const Shape& shape)
{
    return shape.bits() == 8 && shape.form.kind == SampleKind::unsigned_int && !shape.separate &&
           shape.model == Model::rgb && !shape.associated;
}

inline void store_plain_rgb(const Shape& shape, const uint8_t* in, uint8_t* out, uint32_t width)
{
    const size_t step = shape.samples;
    for (uint32_t x = 0; x < width; x++, in += step, out += 4) {
        out[0] = shape.alpha ? in[3] : 255;
        out[1] = in[0];
        out[2] = in[1];
        out[3] = in[2];
    }
}

// RGB or grey (black at 0) with straight alpha or none, of up to 16 bits, the common deep case: each level
// goes to 8 bits by the table alone, with none of store_pixel's cases.
inline bool straight_colours(const Shape& shape)
{
    return (shape.model == Model::rgb || (shape.model == Model::grey && !shape.min_is_white)) && !shape.associated &&
           shape.level_bits() <= 16;
}

inline void store_straight(const Decoder& decoder, uint8_t* out, uint32_t width)
{
    const Shape& shape = decoder.shape;
    const uint8_t* to_8 = decoder.to_8.table();
    const uint32_t* s = decoder.samples.data();
    const size_t green = shape.colours == 3 ? 1 : 0;
    const size_t blue = shape.colours == 3 ? 2 : 0;
    for (uint32_t x = 0; x < width; x++, s += shape.samples, out += 4) {
        out[0] = shape.alpha ? to_8[s[shape.colours]] : 255;
        out[1] = to_8[s[0]];
        out[2] = to_8[s[green]];
        out[3] = to_8[s[blue]];
    }
}

inline void store_indices(uint16_t bits, const uint8_t* in, uint8_t* out, uint32_t width)
{
    if (bits == 8) {
        std::memcpy(out, in, width);
        return;
    }
    const uint32_t per_byte = 8 / bits;  // 1, 2 and 4 bits fill a byte; 3, 5, 6 and 7 straddle them
    if (8 % bits != 0) {
        for (uint32_t x = 0; x < width; x++)
            out[x] = static_cast<uint8_t>(packed_sample(in, bits, x));
        return;
    }
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; x++)
        out[x] = static_cast<uint8_t>(in[x / per_byte] >> (8 - bits - (x % per_byte) * bits) & mask);
}

// One row of a block into the store: `width` pixels from column x0 of picture row y.
inline void store_row(Decoder& decoder, uint32_t row, uint32_t x0, uint32_t y, uint32_t width)
{
    const Shape& shape = decoder.shape;
    const size_t row_bytes = block_row_bytes(shape);
    const size_t at = size_t(y) * shape.width + x0;
    if (plain_rgb(shape)) {
        store_plain_rgb(shape, decoder.blocks[0].data() + row * row_bytes, decoder.picture.pixels.data() + at * 4,
                        width);
        return;
    }
    // One index a pixel: 8-bit ones are the store's bytes as they are, narrower ones taken from the high
    // bit down.
    if (shape.indexed() && shape.samples == 1) {
        store_indices(shape.bits(), decoder.blocks[0].data() + row * row_bytes, decoder.picture.pixels.data() + at,
                      width);
        return;
    }
    if (shape.separate) {
        for (size_t p = 0; p < decoder.blocks.size(); p++) {
            unpack_levels(decoder.blocks[p].data() + row * row_bytes, shape.form, width, decoder.plane.data());
            for (uint32_t x = 0; x < width; x++)
                decoder.samples[x * shape.samples + p] = decoder.plane[x];
        }
    } else {
        unpack_levels(decoder.blocks[0].data() + row * row_bytes, shape.form, size_t(width) * shape.samples,
                      decoder.samples.data());
    }
    if (shape.indexed()) {
        uint8_t* out = decoder.picture.pixels.data() + at;
        for (uint32_t x = 0; x < width; x++)
            out[x] = static_cast<uint8_t>(decoder.samples[size_t(x) * shape.samples]);
        return;
    }
    uint8_t* out = decoder.picture.pixels.data() + at * 4;
    if (straight_colours(shape)) {
        store_straight(decoder, out, width);
        return;
    }
    for (uint32_t x = 0; x < width; x++)
        store_pixel(decoder, &decoder.samples[size_t(x) * shape.samples], out + size_t(x) * 4);
}

// Gets the buffers ready for `decoder.shape`, and the colour table of a palette made ARGB.
inline Error start(Decoder& decoder)
{
    const Shape& shape = decoder.shape;
    const size_t block_bytes = block_row_bytes(shape) * shape.block_height;
    decoder.blocks.assign(shape.separate ? shape.samples : 1, std::vector<uint8_t>(block_bytes));
    decoder.samples.resize(size_t(shape.block_width) * shape.samples);
    decoder.plane.resize(shape.block_width);
    decoder.to_8 = EightBit(shape.level_bits());
    if (shape.model == Model::palette && !shape.indexed())
        return take_palette(decoder.tiff, shape, decoder.colour_table);
    return Error::none;
}

// Block n, counted along its row of blocks and then down, into the store.
inline Error decode_block(Decoder& decoder, uint64_t n)
{
    const Shape& shape = decoder.shape;
    const auto x0 = static_cast<uint32_t>(n % shape.across()) * shape.block_width;
    const auto y0 = static_cast<uint32_t>(n / shape.across()) * shape.block_height;
    if (!read_block(decoder, x0, y0))
        return Error::corrupt;
    const uint32_t width = std::min(shape.block_width, shape.width - x0);
    const uint32_t rows = std::min(shape.block_height, shape.height - y0);
    for (uint32_t row = 0; row < rows; row++)
        store_row(decoder, row, x0, y0 + row, width);
    return Error::none;
}

// Decoders that fill every byte of the block they return, or fail: only their blocks are shared out, so
// that no block's bytes depend on which blocks its thread read before it. (ThunderScan's, for one, leaves
// a run that ends a row unwritten.)
inline bool whole_blocks(const Shape& shape)
{
    using bounds::TiffCodec;
    switch (shape.codec) {
    case TiffCodec::none:
    case TiffCodec::packbits:
    case TiffCodec::lzw:
    case TiffCodec::deflate:
    case TiffCodec::lzma:
    case TiffCodec::zstd:
    case TiffCodec::jpeg: return true;
    default: return false;
    }
}

// Below this many pixels a thread costs more than it saves: its own handle reads the directory again.
inline constexpr uint64_t PIXELS_PER_THREAD = uint64_t{1} << 16;

inline unsigned thread_count(const Shape& shape)
{
    if (!whole_blocks(shape))
        return 1;
    const uint64_t by_size = std::max<uint64_t>(1, uint64_t{shape.width} * shape.height / PIXELS_PER_THREAD);
    return static_cast<unsigned>(std::min<uint64_t>({usable_cores(), shape.blocks(), by_size}));
}

// Every block on this thread, with the handle the file was opened with.
inline Error decode_blocks(TIFF* tiff, const Shape& shape, Picture& picture)
{
    Decoder decoder{tiff, shape, picture, {}, {}, {}, {}, {}};
    if (Error error = start(decoder); error != Error::none)
        return error;
    for (uint64_t n = 0; n < shape.blocks(); n++)
        if (Error error = decode_block(decoder, n); error != Error::none)
            return error;
    return Error::none;
}

// What the threads share: the blocks still to take, and whether any has failed, so that the rest stop.
struct Shared {
    std::span<uint8_t> file;
    const Shape& shape;
    Picture& picture;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
};

// One thread's part: a handle of its own (libtiff's state is the handle's alone) and buffers of its own.
// Nothing is thrown out of it.
inline Error take_blocks(Shared& shared) noexcept
{
    try {
        Source source{shared.file};
        Handle handle;
        if (Error error = open(source, handle); error != Error::none)
            return error;
        if (shared.shape.jpeg_to_rgb && !TIFFSetField(handle.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return Error::corrupt;
        Decoder decoder{handle.get(), shared.shape, shared.picture, {}, {}, {}, {}, {}};
        if (Error error = start(decoder); error != Error::none)
            return error;
        for (uint64_t n = shared.next++; n < shared.shape.blocks() && !shared.failed; n = shared.next++)
            if (Error error = decode_block(decoder, n); error != Error::none)
                return error;
        if (source.short_of_memory)
            return Error::no_memory;
        return source.damaged ? Error::corrupt : Error::none;
    } catch (...) {
        return error_of_current_exception();
    }
}

// The blocks on `threads` threads, this one among them; fewer when the system gives no more. A fault of
// the file is reported before a want of memory, which another order of the blocks might have spared.
inline Error decode_blocks_in_parallel(std::span<uint8_t> file, const Shape& shape, Picture& picture, unsigned threads)
{
    Shared shared{file, shape, picture};
    std::vector<Error> errors(threads, Error::none);
    auto run = [&shared, &errors](unsigned t) noexcept {
        errors[t] = take_blocks(shared);
        if (errors[t] != Error::none)
            shared.failed = true;
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        try {
            for (unsigned t = 1; t < threads; t++)
                pool.emplace_back(run, t);
        } catch (const std::system_error&) {
            // The threads already started, and this one, take every block between them.
        }
        run(0);
    }
    if (std::find(errors.begin(), errors.end(), Error::corrupt) != errors.end())
        return Error::corrupt;
    for (Error error : errors)
        if (error != Error::none)
            return error;
    return Error::none;
}

}  // namespace host::tiff

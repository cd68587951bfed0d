// The PNG reader's 8-bit route: a plain (not interlaced) picture of 8-bit samples has its image data
// inflated by libdeflate in one piece straight into the store and unfiltered there, row by row. libspng
// checks its other chunks on a copy whose image is cut down to one pixel.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "formats/endian.h"
#include "formats/png/png_internal.h"

namespace host::png {

namespace {

using endian::be32;
using endian::store_be32;

// The stand-in's image data: a zlib header (deflate, 32 KiB window, no dictionary), then one final
// stored block of the filter byte and a black pixel, then the Adler-32 of those zeros.
constexpr std::array<uint8_t, 2> ZLIB_HEADER = {0x78, 0x01};
constexpr uint8_t STORED_FINAL_BLOCK = 0x01;
constexpr size_t ZLIB_FRAME = ZLIB_HEADER.size() + 1 + 4 + 4;  // header, block type, LEN and NLEN, Adler-32

// zlib counts in 32 bits; a bigger picture is fed to it in pieces.
constexpr size_t ZLIB_PIECE = size_t{1} << 30;

// Room in a row buffer before its first byte (the zero pixel left of it) and after its last (for reads
// a word wide).
constexpr size_t ROW_LEAD = 16;
constexpr size_t ROW_TAIL = 16;

bool checksum_holds(std::span<const uint8_t> file, size_t chunk, size_t length)
{
    const uint8_t* typed = file.data() + chunk + CHUNK_TYPE;
    return libdeflate_crc32(0, typed, length + 4) == be32(typed + 4 + length);
}

// The image data's run of IDAT chunks: where it starts and ends in the file.
struct ImageRun {
    size_t first = 0;
    size_t end = 0;
    size_t chunks = 0;
};

// Walks the chunks after IHDR to the end of the first run of IDAT chunks, checking IHDR's and those
// chunks' checksums. A file that does not walk cleanly is left to libspng, which says what is wrong with it.
std::optional<ImageRun> find_image_run(std::span<const uint8_t> file)
{
    // libspng reads IHDR's checksum only with the chunk after it.
    if (file.size() < IHDR_END || !checksum_holds(file, IHDR_CHUNK, IHDR_LENGTH))
        return std::nullopt;
    ImageRun run;
    size_t at = IHDR_END;
    while (file.size() - at >= CHUNK_OVERHEAD) {
        const std::optional<size_t> size = chunk_size(file, at);
        if (!size)
            return std::nullopt;
        if (is(type_at(file, at), IDAT)) {
            if (!checksum_holds(file, at, *size - CHUNK_OVERHEAD))
                return std::nullopt;
            if (run.chunks++ == 0)
                run.first = at;
        } else if (run.chunks != 0) {
            break;
        }
        at += *size;
    }
    if (run.chunks == 0)
        return std::nullopt;
    run.end = at;
    return run;
}

// The file with its image cut down to one pixel: the same chunks around a one-row IDAT, for libspng to
// check in full (their order, sizes, values and checksums, up to IEND) without inflating the image twice.
std::vector<uint8_t> stand_in(std::span<const uint8_t> file, const ImageRun& run, uint32_t pixel_bytes)
{
    // IHDR of one pixel, with the file's depth, colour type and methods.
    std::array<uint8_t, CHUNK_HEAD + IHDR_LENGTH + CHUNK_CHECK> ihdr = {0, 0, 0, IHDR_LENGTH, 'I', 'H', 'D', 'R'};
    store_be32(ihdr.data() + CHUNK_HEAD + IHDR_WIDTH, 1);
    store_be32(ihdr.data() + CHUNK_HEAD + IHDR_HEIGHT, 1);
    std::copy_n(file.begin() + IHDR_DATA + IHDR_BIT_DEPTH, IHDR_LENGTH - IHDR_BIT_DEPTH,
                ihdr.begin() + CHUNK_HEAD + IHDR_BIT_DEPTH);
    store_be32(ihdr.data() + CHUNK_HEAD + IHDR_LENGTH, libdeflate_crc32(0, ihdr.data() + 4, 4 + IHDR_LENGTH));

    const auto row = static_cast<uint8_t>(1 + pixel_bytes);
    const size_t zlib = ZLIB_FRAME + row;
    std::array<uint8_t, CHUNK_OVERHEAD + ZLIB_FRAME + 1 + 4> idat{};
    store_be32(idat.data(), static_cast<uint32_t>(zlib));
    std::copy(IDAT.begin(), IDAT.end(), idat.begin() + CHUNK_TYPE);
    uint8_t* const stream = idat.data() + CHUNK_HEAD;
    std::copy(ZLIB_HEADER.begin(), ZLIB_HEADER.end(), stream);
    // The block's length and its complement, little-endian; the row's zeros follow.
    const std::array<uint8_t, 5> block = {STORED_FINAL_BLOCK, row, 0, static_cast<uint8_t>(~row), 0xFF};
    std::copy(block.begin(), block.end(), stream + ZLIB_HEADER.size());
    store_be32(stream + zlib - 4, static_cast<uint32_t>(row) << 16 | 1);
    store_be32(stream + zlib, libdeflate_crc32(0, idat.data() + 4, 4 + zlib));

    const auto before = file.subspan(IHDR_END, run.first - IHDR_END);
    const auto after = file.subspan(run.end);
    std::vector<uint8_t> out;
    out.reserve(SIGNATURE.size() + ihdr.size() + before.size() + CHUNK_OVERHEAD + zlib + after.size());
    const auto append = [&out](std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    append(file.first(SIGNATURE.size()));
    append(ihdr);
    append(before);
    append(std::span(idat).first(CHUNK_OVERHEAD + zlib));
    append(after);
    return out;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// libdeflate's allocator is process-wide: it is set once, before the first decompressor.
libdeflate_decompressor* new_decompressor()
{
    static const bool counted = [] {
        libdeflate_set_memory_allocator(watched_malloc, counted_free);
        return true;
    }();
    (void)counted;
    return libdeflate_alloc_decompressor();
}

voidpf zlib_alloc(voidpf, uInt items, uInt size)
{
    return watched_calloc(items, size);
}

void zlib_free(voidpf, voidpf block)
{
    counted_free(block);
}

// The first out.size() bytes of a zlib stream that holds more than that, inflated piece by piece with zlib,
// which can stop where the picture ends. Corrupt when the stream breaks before then.
Error inflate_leading(std::span<const uint8_t> stream, std::span<uint8_t> out)
{
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    if (int status = inflateInit(&z); status != Z_OK)
        return status == Z_MEM_ERROR ? Error::no_memory : Error::corrupt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.next_out = out.data();
    int status = Z_OK;
    size_t in_left = stream.size();
    size_t out_left = out.size();
    while (out_left > 0 && status == Z_OK) {
        const size_t in_piece = std::min(in_left, ZLIB_PIECE);
        const size_t out_piece = std::min(out_left, ZLIB_PIECE);
        z.avail_in = static_cast<uInt>(in_piece);
        z.avail_out = static_cast<uInt>(out_piece);
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= in_piece - z.avail_in;
        out_left -= out_piece - z.avail_out;
        if (status == Z_BUF_ERROR && in_left > 0)
            status = Z_OK;
    }
    inflateEnd(&z);
    if (status == Z_MEM_ERROR)
        return Error::no_memory;
    return out_left == 0 ? Error::none : Error::corrupt;
}

// The filtered rows, inflated into `rows`. Short or broken: the image is not what its header says. A
// stream that holds more than the rows still gives them, as other decoders read such files; only its
// first rows count.
Error inflate_rows(std::span<const uint8_t> stream, std::span<uint8_t> rows)
{
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(new_decompressor());
    if (!decompressor)
        return Error::no_memory;
    const libdeflate_result inflated =
        libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), rows.data(), rows.size(), nullptr);
    decompressor.reset();
    if (inflated == LIBDEFLATE_INSUFFICIENT_SPACE)
        return inflate_leading(stream, rows);
    return inflated == LIBDEFLATE_SUCCESS ? Error::none : Error::corrupt;
}

// Inflates an 8-bit, not interlaced picture's image data into the store's memory, at its end, and
// unfilters it from there row by row into the store from its start. A row is out of the way before its
// pixels are written: the store's rows are never shorter than the filtered ones by more than the filter
// byte, and a block with room for the filtered rows is taken when they need more than the store.
Error decode_in_place(std::span<const uint8_t> stream, const spng_ihdr& header, std::optional<uint32_t> key,
                      Picture& picture)
{
    const uint32_t width = header.width;
    const uint32_t height = header.height;
    const uint32_t bpp = channels(header.color_type);
    const size_t row_bytes = size_t{width} * bpp;
    const size_t filtered = (row_bytes + 1) * height;
    const size_t out_row = picture.layout == Picture::Layout::chunky ? width : size_t{width} * 4;
    const size_t store = out_row * height;

    Bytes pixels(std::max(filtered, store));
    uint8_t* const rows_in = pixels.data() + (pixels.size() - filtered);
    if (Error error = inflate_rows(stream, {rows_in, filtered}); error != Error::none)
        return error;

    // The row above the first is zeros.
    std::vector<uint8_t> rows(2 * (ROW_LEAD + row_bytes + ROW_TAIL), 0);
    uint8_t* up = rows.data() + ROW_LEAD;
    uint8_t* row = up + row_bytes + ROW_TAIL + ROW_LEAD;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* in = rows_in + y * (row_bytes + 1);
        if (in[0] > FILTER_LAST)
            return Error::corrupt;
        unfilter(bpp, in[0], in + 1, up, row, row_bytes);
        uint8_t* out = pixels.data() + y * out_row;
        switch (header.color_type) {
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: rgba_row(row, out, width); break;
        case SPNG_COLOR_TYPE_TRUECOLOR: rgb_row(row, out, width, key); break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: grey_alpha_row(row, out, width); break;
        default: std::memcpy(out, row, row_bytes); break;
        }
        std::swap(up, row);
    }
    pixels.shrink(store);
    picture.pixels = std::move(pixels);
    return Error::none;
}

}  // namespace

std::optional<Error> load_8_bit(std::span<uint8_t> file, const spng_ihdr& header, Picture& picture)
{
    const std::optional<ImageRun> run = find_image_run(file);
    if (!run)
        return std::nullopt;
    const std::vector<uint8_t> outline = stand_in(file, *run, channels(header.color_type));
    Context context = new_context(outline, file.size());
    if (!context)
        return Error::no_memory;
    spng_ihdr small{};
    if (int code = spng_get_ihdr(context.get(), &small); code != SPNG_OK)
        return error_of(code);
    std::optional<spng_trns> trns;
    if (Error error = describe(context.get(), header, picture, trns); error != Error::none)
        return error;
    std::array<uint8_t, 8> pixel{};
    if (int code = spng_decode_image(context.get(), pixel.data(), pixel.size(), SPNG_FMT_PNG, 0); code != SPNG_OK)
        return error_of(code);

    // The data in one piece: the chunks' data moved together in the file's own buffer, each over the
    // headers and checksums before it, which are no longer needed.
    uint8_t* const joined = file.data() + run->first + CHUNK_HEAD;
    size_t length = 0;
    for (size_t at = run->first; at < run->end;) {
        const uint32_t chunk = be32(file.data() + at);
        std::memmove(joined + length, file.data() + at + CHUNK_HEAD, chunk);
        length += chunk;
        at += size_t{chunk} + CHUNK_OVERHEAD;
    }
    const std::span<const uint8_t> stream(joined, length);
    if (Error error = decode_in_place(stream, header, rgb_key(trns), picture); error != Error::none)
        return error;
    return error_of(spng_decode_chunks(context.get()));
}

}  // namespace host::png

// What the PNG reader's three files share: the chunk layout, libspng's context and its answers, the 8-bit
// route's entry and the row kernels it runs. Nothing outside the reader includes this.
//
// A file is the signature, then chunks:
//   offset  size    field
//   0       4       data length, big-endian, at most 2^31 - 1
//   4       4       type, four letters; bit 5 of the first is set in ancillary chunks
//   8       length  data
//   8+len   4       CRC-32 of the type and the data
// IHDR comes first, 13 bytes:
//   0 width (4), 4 height (4), 8 bit depth, 9 colour type, 10 compression, 11 filter method, 12 interlace
// then PLTE and tRNS where the colour type has them, the image data as a run of IDAT chunks (one zlib
// stream of filtered rows), and IEND. Every other chunk is ancillary data the picture does not use.
#pragma once

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "formats/endian.h"
#include "store/picture.h"

namespace host::png {

inline constexpr std::array<uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk's length and type before its data, its checksum after.
inline constexpr size_t CHUNK_HEAD = 8;
inline constexpr size_t CHUNK_CHECK = 4;
inline constexpr size_t CHUNK_OVERHEAD = CHUNK_HEAD + CHUNK_CHECK;
inline constexpr uint32_t CHUNK_MAX_LENGTH = 0x7FFFFFFF;
inline constexpr uint8_t ANCILLARY_BIT = 0x20;
inline constexpr size_t CHUNK_TYPE = 4;  // from the chunk's start

inline constexpr std::array<uint8_t, 4> IDAT = {'I', 'D', 'A', 'T'};
inline constexpr std::array<uint8_t, 4> IEND = {'I', 'E', 'N', 'D'};
inline constexpr std::array<uint8_t, 4> TRNS = {'t', 'R', 'N', 'S'};

// The framing of a chunk, in one place for every walk over them. The size of the chunk at `at`, head and
// checksum included, or nothing when it does not fit in the file.
inline std::optional<size_t> chunk_size(std::span<const uint8_t> file, size_t at)
{
    if (file.size() - at < CHUNK_OVERHEAD)
        return std::nullopt;
    const uint32_t length = endian::be32(file, at);
    if (length > CHUNK_MAX_LENGTH || length > file.size() - at - CHUNK_OVERHEAD)
        return std::nullopt;
    return size_t{length} + CHUNK_OVERHEAD;
}

inline std::span<const uint8_t> type_at(std::span<const uint8_t> file, size_t at)
{
    return file.subspan(at + CHUNK_TYPE, 4);
}

inline bool is(std::span<const uint8_t> type, const std::array<uint8_t, 4>& name)
{
    return std::equal(name.begin(), name.end(), type.begin());
}

// IHDR: where it starts in the file, and its fields from the start of its data.
inline constexpr size_t IHDR_CHUNK = SIGNATURE.size();
inline constexpr size_t IHDR_DATA = IHDR_CHUNK + CHUNK_HEAD;
inline constexpr uint32_t IHDR_LENGTH = 13;
inline constexpr size_t IHDR_END = IHDR_DATA + IHDR_LENGTH + CHUNK_CHECK;
inline constexpr size_t IHDR_WIDTH = 0;
inline constexpr size_t IHDR_HEIGHT = 4;
inline constexpr size_t IHDR_BIT_DEPTH = 8;
inline constexpr size_t IHDR_COLOUR_TYPE = 9;
inline constexpr size_t IHDR_INTERLACE = 12;

// The filter byte that opens each row of the image data: how the row's bytes are predicted.
enum Filter : uint8_t {
    FILTER_NONE = 0,
    FILTER_SUB = 1,      // from the byte a pixel to the left
    FILTER_UP = 2,       // from the byte above
    FILTER_AVERAGE = 3,  // from the mean of those two, rounded down
    FILTER_PAETH = 4,    // from whichever of left, above and above-left is nearest to left + above - above-left
};
inline constexpr uint8_t FILTER_LAST = FILTER_PAETH;

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// A libspng context on the file, checking every checksum, its allocations behind the host's countdown;
// empty when memory ran out.
Context new_context(std::span<const uint8_t> png, size_t file_size);
// libspng's answer as the framework's error.
Error error_of(int code);
// Bytes a pixel takes, at 8 bits a sample.
uint32_t channels(uint8_t colour_type);
// The store and its transparency, from the header and the chunks before the image. A true-colour key is
// handed back for the pixels to be matched against.
Error describe(spng_ctx* context, const spng_ihdr& header, Picture& picture, std::optional<spng_trns>& key);

// Whether an allocation of libspng, zlib or libdeflate came back empty during this thread's load. libspng
// tells some of them apart from broken data (zlib's window, taken while inflating, fails as a broken
// stream), so the load asks this before it believes an error.
class MemoryWatch {
public:
    MemoryWatch();
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    bool ran_out() const;
};
// The allocators the libraries are given: the host's counted ones, each failure noted for the watch.
void* watched_malloc(size_t bytes);
void* watched_calloc(size_t count, size_t bytes);
void* watched_realloc(void* block, size_t bytes);

// ---- The 8-bit route (png_direct.cpp) ----

// A plain 8-bit picture decoded with its image data inflated in one piece into the store, or nothing
// when the file's chunks are for libspng to explain.
std::optional<Error> load_8_bit(std::span<uint8_t> file, const spng_ihdr& header, Picture& picture);

// ---- Row kernels (png_kernels.cpp) ----

// Undoes one row's filter (FILTER_NONE to FILTER_LAST) on pixels of `bpp` bytes. `out` and `up` are
// preceded by `bpp` zero bytes, the pixel left of the first, and followed by room for a word's read or
// write; `in` may be read a word past its end.
void unfilter(uint32_t bpp, uint8_t filter, const uint8_t* in, const uint8_t* up, uint8_t* out, size_t length);

// An unfiltered row into the store's ARGB. `in` may be read a byte past its last pixel.
void rgba_row(const uint8_t* in, uint8_t* out, uint32_t width);
void rgb_row(const uint8_t* in, uint8_t* out, uint32_t width, std::optional<uint32_t> key);
void grey_alpha_row(const uint8_t* in, uint8_t* out, uint32_t width);
// The true-colour key as rgb_row matches it. Of a key past 8 bits only the low byte counts, as libspng
// has it for its own 8-bit decoding.
std::optional<uint32_t> rgb_key(const std::optional<spng_trns>& trns);

}  // namespace host::png

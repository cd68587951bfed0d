// The largest picture that a file of N bytes can carry, format by format, worked out from each format's
// definition: the one table of bounds (the man page's BOUNDS section gives the same). A reader checks the
// picture its header claims against its bound after the header and before any allocation; a picture past
// it is refused with too_large. Every sum and product here is in 64 bits, on sizes of at most 2^32, so
// nothing wraps.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace host::bounds {

// A claim of `claimed` against the bound `most`.
constexpr Error check(uint64_t claimed, uint64_t most)
{
    return claimed > most ? Error::too_large : Error::none;
}

// ---- Run-length codes ----
// The one table of what a run of each run-length code gives at most, and the fewest bytes it costs; the
// formats' bounds below are built from it.
//
//   code                                  longest run         its bytes
//   ByteRun1 (ILBM), PackBits (TIFF),     128 bytes           2 (a control byte and the byte repeated)
//     Maya IFF's RLE: one code
//   DEEP's run length                     128 pixels          1 and a pixel
//   DEEP's TVDC                           16 values           1 (a zero delta and a count)
//   RGBN, RGB8                            65535 pixels        the pixel's word and 3 (a u8 and a u16 count)
//   BMP RLE4, RLE8 / RLE24                255 pixels          2 / 4 (RLE24's run carries a whole colour)
//   TGA                                   128 pixels          1 and a pixel
//   PCX                                   63 bytes            2 (a count and its byte)
//   QOI_OP_RUN                            62 pixels           1
//   CD-i RL7                              the rest of a row   2 (an index and a count of 0)
inline constexpr uint64_t BYTE_RUN_1_LONGEST_RUN = 128;
inline constexpr uint64_t BYTE_RUN_1_SHORTEST_RUN_BYTES = 2;
inline constexpr uint64_t BYTE_RUN_1_MAX_RATIO = BYTE_RUN_1_LONGEST_RUN / BYTE_RUN_1_SHORTEST_RUN_BYTES;
inline constexpr uint64_t DEEP_RUN_LONGEST_RUN = 128;
inline constexpr uint64_t DEEP_TVDC_LONGEST_RUN = 16;
inline constexpr uint64_t RGBN_RUN_BYTES = 2;
inline constexpr uint64_t RGB8_RUN_BYTES = 4;
inline constexpr uint64_t RGBN_LONGEST_RUN = 65535;
inline constexpr uint64_t RGBN_LONG_COUNT_BYTES = 3;
inline constexpr uint64_t BMP_RLE_LONGEST_RUN = 255;
inline constexpr uint64_t BMP_RLE_RUN_BYTES = 2;
inline constexpr uint64_t BMP_RLE24_RUN_BYTES = 4;
inline constexpr uint64_t TGA_LONGEST_RUN = 128;
inline constexpr uint64_t PCX_LONGEST_RUN = 63;
inline constexpr uint64_t PCX_RUN_BYTES = 2;
inline constexpr uint64_t QOI_LONGEST_RUN = 62;
inline constexpr uint64_t CDI_RL7_ROW_RUN_BYTES = 2;

// What `packed_bytes` of ByteRun1, PackBits or Maya IFF's RLE unpack to at most.
constexpr uint64_t byte_run_1_unpacked_bytes(uint64_t packed_bytes)
{
    return packed_bytes * BYTE_RUN_1_MAX_RATIO;
}

// ---- PNG ----
// Deflate gives at most 1032 bytes for one, so the image data, filter bytes included, is at most 1032
// times the file.
inline constexpr uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr uint64_t png_image_bytes(uint64_t file_bytes)
{
    return file_bytes * DEFLATE_MAX_RATIO;
}

// ---- ILBM ----
// The BODY lies within the file. Unpacked (and ACBM's ABIT), it is exactly its rows. ByteRun1's cheapest
// run is a repeat: 2 bytes give at most 128 of a row. Each row is packed on its own, its runs never
// crossing into the next, so a row of R bytes (every plane's and the mask's) costs at least
// ceil(R / 128) × 2 bytes. Vertical (VDAT) planes are bounded by running their commands, which
// allocates nothing.
constexpr uint64_t ilbm_uncompressed_bytes(uint64_t rows, uint64_t row_bytes)
{
    return rows * row_bytes;
}
constexpr uint64_t ilbm_byte_run_1_bytes(uint64_t rows, uint64_t row_bytes)
{
    return rows * ((row_bytes + BYTE_RUN_1_LONGEST_RUN - 1) / BYTE_RUN_1_LONGEST_RUN) * BYTE_RUN_1_SHORTEST_RUN_BYTES;
}
// The rows hold every plane, up to 64 of them, so the same costs bound HAM, deep and direct colour.
// Palette changes by row are read from their chunk, each change at least 2 bytes of it; PCHG's Huffman
// code gives a byte for at least one bit, so its unpacked data is at most 8 times its packed bytes.
inline constexpr uint64_t HUFFMAN_MAX_RATIO = 8;
constexpr uint64_t ilbm_pchg_unpacked_bytes(uint64_t packed_bytes)
{
    return packed_bytes * HUFFMAN_MAX_RATIO;
}

// ---- RGBN and RGB8 ----
// The BODY lies within the file. A run is a u16 (RGBN) or u32 (RGB8) word for at most 7 (127) pixels, or
// with a u8 count after it for at most 255, or with a u8 and a u16 for at most 65535: the longest run
// costs its word and 3 bytes. No run is cheaper per pixel, so P pixels cost at least floor(P / 65535)
// longest runs, and one word more for what is left.
constexpr uint64_t rgbn_run_bytes(uint64_t pixels, uint64_t word_bytes)
{
    return pixels / RGBN_LONGEST_RUN * (word_bytes + RGBN_LONG_COUNT_BYTES) +
           (pixels % RGBN_LONGEST_RUN != 0 ? word_bytes : 0);
}
constexpr uint64_t rgbn_bytes(uint64_t pixels)
{
    return rgbn_run_bytes(pixels, RGBN_RUN_BYTES);
}
constexpr uint64_t rgb8_bytes(uint64_t pixels)
{
    return rgbn_run_bytes(pixels, RGB8_RUN_BYTES);
}

// ---- DEEP ----
// The DBOD lies within the file. Uncompressed, it is exactly its pixels of P bytes each. Run length
// works on whole pixels: a run costs at least a control byte and a pixel and gives at most 128 pixels.
// TVDC starts every line of every element on a whole byte, and a byte (a zero delta and a count) gives
// at most 16 values, so a row of E elements costs at least E × ceil(width / 16) bytes.
constexpr uint64_t deep_uncompressed_bytes(uint64_t pixels, uint64_t pixel_bytes)
{
    return pixels * pixel_bytes;
}
constexpr uint64_t deep_run_length_bytes(uint64_t pixels, uint64_t pixel_bytes)
{
    return (pixels + DEEP_RUN_LONGEST_RUN - 1) / DEEP_RUN_LONGEST_RUN * (1 + pixel_bytes);
}
constexpr uint64_t deep_tvdc_bytes(uint64_t rows, uint64_t elements, uint64_t width)
{
    return rows * elements * ((width + DEEP_TVDC_LONGEST_RUN - 1) / DEEP_TVDC_LONGEST_RUN);
}

// ---- BMP ----
// Uncompressed rows: each pixel takes its own bits of the file, so a file of N bytes holds at most 8N / bits
// pixels, whatever its headers and padding take besides. A claim within this bound whose rows the file
// still lacks is a truncated file (corrupt); only one that no file of its size could hold is too large.
constexpr uint64_t bmp_uncompressed_pixels(uint64_t file_bytes, uint32_t bits)
{
    return file_bytes * 8 / bits;
}
// RLE4, RLE8 and RLE24: the cheapest code that sets pixels is a run, 255 at most for 2 bytes (4 in RLE24,
// whose run carries a whole colour). End-of-line, delta and end-of-bitmap codes leave pixels unset for
// 2 or 4 bytes, a whole row or the rest of the picture, which no count of bytes bounds; so the pixels left
// unset are held to 255 for each one set. That is far past the sparsest picture a writer makes (a row of
// 2048 pixels ended after its first 8), and keeps a 64-byte stream to 2 million pixels.
inline constexpr uint64_t BMP_RLE_UNSET_RATIO = 256;  // all pixels for each one a run sets
constexpr uint64_t bmp_rle_pixels(uint64_t file_bytes, uint64_t run_bytes)
{
    return file_bytes / run_bytes * BMP_RLE_LONGEST_RUN * BMP_RLE_UNSET_RATIO;
}
// Huffman 1D: every pixel of every row is coded, and no code covers more than the white make-up code of
// 1664 pixels does for its 6 bits (the 2560 make-up, the only one that may repeat, takes 12).
inline constexpr uint64_t BMP_HUFFMAN_DENSEST_RUN = 1664;
inline constexpr uint64_t BMP_HUFFMAN_DENSEST_BITS = 6;
constexpr uint64_t bmp_huffman_pixels(uint64_t file_bytes)
{
    return file_bytes * 8 * BMP_HUFFMAN_DENSEST_RUN / BMP_HUFFMAN_DENSEST_BITS;
}

// ---- Maya IFF ----
// The tiles lie within the file. Raw, each sample takes its own byte or two of it, so the samples of every
// channel are at most the file's bytes. RLE's cheapest code is a repeat: 2 bytes give at most 128 bytes
// of a plane.
constexpr uint64_t maya_raw_bytes(uint64_t file_bytes)
{
    return file_bytes;
}
constexpr uint64_t maya_rle_bytes(uint64_t file_bytes)
{
    return byte_run_1_unpacked_bytes(file_bytes);
}

// ---- RGFX ----
// The pixels lie in the RBOD, within the file. Raw, each takes its own bytes of it; deflated, the data (and
// the size that the u32 before the stream claims for it) is at most deflate's 1032 times the file. A claim
// within this bound whose rows the RBOD still lacks is a short RBOD (corrupt).
constexpr uint64_t rgfx_raw_bytes(uint64_t file_bytes)
{
    return file_bytes;
}
constexpr uint64_t rgfx_deflated_bytes(uint64_t file_bytes)
{
    return file_bytes * DEFLATE_MAX_RATIO;
}

// ---- CD-i IMAG ----
// The pixels lie in the IDAT, within the file. Rows of every model but RL7 take at least their own bytes
// (half a byte a pixel in CLUT4). An RL7 row takes a byte at the least (a pixel of its own), and the two
// of a run whenever it is wider than a pixel, since a run fills at most the rest of its row.
constexpr uint64_t cdi_rows_bytes(uint64_t rows, uint64_t row_bytes)
{
    return rows * row_bytes;
}
constexpr uint64_t cdi_run_length_bytes(uint64_t rows, uint64_t width)
{
    return rows * (width < CDI_RL7_ROW_RUN_BYTES ? width : CDI_RL7_ROW_RUN_BYTES);
}

// ---- GIF ----
// An image's pixels, from the bytes of its LZW data (the sub-blocks without their length bytes) and its
// minimum code size. Every code is at least one bit wider than that size (and codes stop growing at 12
// bits), so B bytes hold at most K = 8B / width codes. The kth code after a clear names a string at most
// k pixels long: the first is a single pixel, and each adds one entry at most one pixel longer than the
// one before. No string is longer than the 4096 entries of the table allow. K codes give at most
// 1 + 2 + ... + K pixels while K <= 4096, and 4096 more for each code past that; a clear only lowers it.
inline constexpr uint64_t GIF_LONGEST_STRING = 4096;
inline constexpr uint64_t GIF_WIDEST_CODE = 12;
constexpr uint64_t gif_image_pixels(uint64_t data_bytes, uint32_t code_size)
{
    const uint64_t width = code_size + uint64_t{1} < GIF_WIDEST_CODE ? code_size + uint64_t{1} : GIF_WIDEST_CODE;
    const uint64_t codes = data_bytes * 8 / width;
    constexpr uint64_t longest = GIF_LONGEST_STRING;
    if (codes <= longest)
        return codes * (codes + 1) / 2;
    return longest * (longest + 1) / 2 + (codes - longest) * longest;
}

// The picture is the logical screen, but only the images of its first frame are paid for by the file.
// The screen around them is allowed 64 times the area they cover (a picture placed on a backdrop eight
// times its width and height), or a megapixel (4 MiB as RGBA, a few milliseconds) where that is more, so
// that a small screen never depends on its images. `covered` is the sum of the images' areas on the
// screen (an overlap counts twice, but each image's pixels are paid for by its own data), at most the
// screen's own.
inline constexpr uint64_t GIF_UNCOVERED_RATIO = 64;
inline constexpr uint64_t GIF_UNCOVERED_ALLOWANCE = uint64_t{1} << 20;
constexpr uint64_t gif_screen_pixels(uint64_t covered)
{
    const uint64_t around = GIF_UNCOVERED_RATIO * covered;
    return covered + (around > GIF_UNCOVERED_ALLOWANCE ? around : GIF_UNCOVERED_ALLOWANCE);
}

// ---- JPEG ----
// Huffman coding (baseline, extended and progressive): every code is at least one bit long, and a scan
// gives every block of each of its components at least one code, the difference of its DC coefficient
// (an AC band ends in an end-of-block code, or a run of them, and costs less). A picture that decodes
// has at least one scan that codes every block of some component: the first scan of a sequential file,
// the first DC scan of a progressive one (AC scans may not come before it). So the component with the
// fewest blocks has at most 8N of them, whatever its sampling: with chroma sampled at a quarter both
// ways, a block of it stands for 16 of the picture's 8 x 8, and the picture is at most 8192N pixels.
// Arithmetic coding has no such floor: a decision can cost far less than a bit, and past the end of its
// data the decoder is fed zeros, by the coding's definition. A few bytes can then validly carry a
// picture of any size (cjpeg -arithmetic writes 8192 x 8192 pixels of one grey in 125 bytes), and only
// the limits hold.
inline constexpr uint64_t JPEG_BITS_PER_BYTE = 8;
constexpr uint64_t jpeg_huffman_blocks(uint64_t file_bytes)
{
    return file_bytes * JPEG_BITS_PER_BYTE;
}

// ---- Netpbm ----
// The raster lies within the file. Raw rasters are exact: PBM's rows of ceil(width / 8) bytes, and for
// the others every sample in 1 byte, or 2 when maxval passes 255. A plain sample is at least a digit and
// a separator, but the last one may end at the end of the file; plain PBM's digits need no separators.
// The raster is not compressed, so a file whose raster falls short of its header has lost its end, or its
// header lies: up to 1024 times the bytes the file holds, it is read as a file cut short (corrupt, and
// refused before any allocation all the same); past that, as a claim no file of its size backs (too large).
inline constexpr uint64_t NETPBM_CUT_SHORT_RATIO = 1024;
constexpr uint64_t netpbm_raster_bytes(uint64_t file_bytes)
{
    return file_bytes * NETPBM_CUT_SHORT_RATIO;
}
constexpr uint64_t netpbm_raw_bits_bytes(uint64_t width, uint64_t height)
{
    return (width + 7) / 8 * height;
}
constexpr uint64_t netpbm_raw_bytes(uint64_t samples, uint64_t bytes_per_sample)
{
    return samples * bytes_per_sample;
}
constexpr uint64_t netpbm_plain_bits_bytes(uint64_t pixels)
{
    return pixels;
}
constexpr uint64_t netpbm_plain_bytes(uint64_t samples)
{
    return samples * 2 - 1;
}

// ---- TGA ----
// Uncompressed, every pixel is in the file. Of the data after the 18-byte header, an RLE packet of one
// byte and one pixel covers at most 128 pixels.
inline constexpr uint64_t TGA_HEADER_BYTES = 18;
constexpr uint64_t tga_rle_pixels(uint64_t file_bytes, uint64_t pixel_bytes)
{
    return file_bytes > TGA_HEADER_BYTES ? (file_bytes - TGA_HEADER_BYTES) / (1 + pixel_bytes) * TGA_LONGEST_RUN : 0;
}

// ---- PCX ----
// Of the data after the 128-byte header (and before a VGA palette), a count and its byte give at most 63
// bytes of scan lines, and a byte of its own one: the scan lines, padding and all, are at most 63 bytes
// for each two.
constexpr uint64_t pcx_scan_line_bytes(uint64_t data_bytes)
{
    return (data_bytes + 1) / PCX_RUN_BYTES * PCX_LONGEST_RUN;
}

// ---- QOI ----
// The 14-byte header carries no pixels; of the bytes after it, a QOI_OP_RUN gives at most 62 pixels for its
// one byte, and no other op gives more than one. The 8-byte end marker is not taken off: a file that lost
// it, and perhaps some ops before it, is a file cut short (corrupt), not a picture larger than its file.
inline constexpr uint64_t QOI_FRAMING_BYTES = 14;
constexpr uint64_t qoi_pixels(uint64_t file_bytes)
{
    return file_bytes > QOI_FRAMING_BYTES ? (file_bytes - QOI_FRAMING_BYTES) * QOI_LONGEST_RUN : 0;
}

// ---- WebP ----
// A lossy key frame (VP8) codes a luma and a chroma intra mode for every 16 x 16 macroblock, at fixed
// probabilities that cost more than 1.6 bits between the two, and its decoder fails at the end of its data;
// so a file carries at most 8 macroblocks a byte. A lossless picture (VP8L) whose prefix codes each hold one
// symbol costs no bits a pixel, and an animation's canvas costs nothing where no frame covers it: those are
// held to their 14-bit and 24-bit fields and to the limits alone.
inline constexpr uint64_t VP8_MACROBLOCKS_PER_BYTE = 8;
constexpr uint64_t webp_lossy_macroblocks(uint64_t file_bytes)
{
    return file_bytes * VP8_MACROBLOCKS_PER_BYTE;
}

// ---- TIFF ----
// By the first picture's compression: its samples (rows of packed samples, whole tiles for a tiled
// picture; subsampled YCbCr as stored, a block's luma samples and its two chroma) against what the file's
// bytes can give. PackBits repeats a byte at most 128 times for two; an LZW code takes at least 9 bits and
// gives at most the 4096 bytes of the longest string its table can hold; deflate as PNG; PixarLog deflates
// a 16-bit word a sample and gives it as at most 4 bytes (a float), so twice deflate's ratio. LZMA's likeliest
// decision has a probability of at most 2017/2048 (11-bit probabilities moved a 32nd of the way), so it
// costs at least 0.022 bits, and its cheapest bytes are those of a repeated match of the longest length,
// 273 bytes for 14 decisions: at most 7100 bytes for one. Zstandard's cheapest block is a run, 128 KiB
// for a 3-byte header and its byte. JPEG (and old-style JPEG) codes every 8 x 8 block of its first
// component with a DC code of at least one bit, even in a progressive file's first scan; a CCITT row
// takes at least one bit (Group 4's unchanged row). ThunderScan's and NeXT's densest code is a byte that
// repeats a pixel at most 63 times. SGI's LogL and LogLuv code each byte of a pixel in a plane of its own,
// a run giving at most 129 bytes of it for 2; their 24-bit form takes 3 bytes a pixel. WebP, JBIG and LERC
// strips are held to the limits alone: a lossless WebP of one colour, JBIG's adaptive arithmetic code of a
// blank page or a LERC block of one value costs a few bytes at any size. A picture in
// planes codes each plane as a picture of its own, so the pixels and rows are counted in each.
enum class TiffCodec : uint8_t {
    none,
    packbits,
    lzw,
    deflate,
    pixarlog,
    lzma,
    zstd,
    jpeg,
    ccitt,
    runs,
    sgilog,
    sgilog24,
    adaptive
};
inline constexpr uint64_t LZW_MAX_RATIO = 3641;  // 4096 bytes for 9 bits, rounded up
inline constexpr uint64_t PIXARLOG_MAX_RATIO = 2 * DEFLATE_MAX_RATIO;
inline constexpr uint64_t LZMA_MAX_RATIO = 7100;
inline constexpr uint64_t ZSTD_MAX_RATIO = 131072 / 4;
inline constexpr uint64_t JPEG_PIXELS_PER_BYTE = 8 * 64;
inline constexpr uint64_t CCITT_ROWS_PER_BYTE = 8;
inline constexpr uint64_t RUN_PIXELS_PER_BYTE = 63;
inline constexpr uint64_t SGILOG_PIXELS_PER_BYTE = 65;  // 129 for 2, rounded up
inline constexpr uint64_t SGILOG24_BYTES_PER_PIXEL = 3;
constexpr Error tiff_check(TiffCodec codec, uint64_t sample_bytes, uint64_t pixels, uint64_t rows, uint64_t file_bytes)
{
    switch (codec) {
    case TiffCodec::none: return check(sample_bytes, file_bytes);
    case TiffCodec::packbits: return check(sample_bytes, byte_run_1_unpacked_bytes(file_bytes));
    case TiffCodec::lzw: return check(sample_bytes, file_bytes * LZW_MAX_RATIO);
    case TiffCodec::deflate: return check(sample_bytes, file_bytes * DEFLATE_MAX_RATIO);
    case TiffCodec::pixarlog: return check(sample_bytes, file_bytes * PIXARLOG_MAX_RATIO);
    case TiffCodec::lzma: return check(sample_bytes, file_bytes * LZMA_MAX_RATIO);
    case TiffCodec::zstd: return check(sample_bytes, file_bytes * ZSTD_MAX_RATIO);
    case TiffCodec::jpeg: return check(pixels, file_bytes * JPEG_PIXELS_PER_BYTE);
    case TiffCodec::ccitt: return check(rows, file_bytes * CCITT_ROWS_PER_BYTE);
    case TiffCodec::runs: return check(pixels, file_bytes * RUN_PIXELS_PER_BYTE);
    case TiffCodec::sgilog: return check(pixels, file_bytes * SGILOG_PIXELS_PER_BYTE);
    case TiffCodec::sgilog24: return check(pixels, file_bytes / SGILOG24_BYTES_PER_PIXEL);
    case TiffCodec::adaptive: return Error::none;
    }
    return Error::none;
}

// ---- AVIF ----
// AV1's arithmetic coder adapts its probabilities to within 2^-15 of certainty, so a flat picture costs a
// few bytes at any size (a 4000 x 4000 one of a single colour is 500 bytes): the file's size gives no
// useful bound. A picture is held to its fields instead, AV1's 16-bit frame sides, and to the limits.
inline constexpr uint64_t AV1_MAX_SIDE = 65536;
constexpr uint64_t avif_pixels(uint64_t /*file_bytes*/)
{
    return AV1_MAX_SIDE * AV1_MAX_SIDE;
}

// ---- JPEG XL ----
// Modular coding predicts a flat picture exactly and its entropy coder then spends no bits on it (a
// 4000 x 4000 picture of one colour is 2 KiB), so the file's size gives no useful bound. A picture is held to
// its size header's fields, 2^30 a side, and to the limits.
inline constexpr uint64_t JXL_MAX_SIDE = uint64_t{1} << 30;
constexpr uint64_t jxl_pixels(uint64_t /*file_bytes*/)
{
    return JXL_MAX_SIDE * JXL_MAX_SIDE;
}

// ---- Streams ----
// A pipe or a device has no size to check before it is read, so it is cut where no picture the limits
// allow could still be coming: the widest pixel any reader takes uncoded is 16 bytes (four samples of 32
// bits, as in TIFF), and the headers, palettes and metadata around a picture are given a MiB.
inline constexpr uint64_t WIDEST_PIXEL_BYTES = 16;
inline constexpr uint64_t STREAM_HEADER_BYTES = uint64_t{1} << 20;
constexpr uint64_t stream_bytes(uint64_t max_pixels)
{
    return max_pixels * WIDEST_PIXEL_BYTES + STREAM_HEADER_BYTES;
}

}  // namespace host::bounds

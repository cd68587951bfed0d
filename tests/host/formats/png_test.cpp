// The PNG reader against netpbm and ffmpeg on PngSuite, its choice of store, its limits, and broken files.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "formats/formats.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using host::Picture;

std::filesystem::path png_dir()
{
    return support::corpus_dir() / "png";
}

std::vector<std::filesystem::path> corpus_files(bool corrupt)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(png_dir())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PngReaderCorpus, EveryValidFileMatchesTheReference)
{
    const auto files = corpus_files(false);
    ASSERT_GT(files.size(), 150u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto expected = support::reference_png(file);
        const support::Decoded decoded = support::decode_file(file);
        if (!expected || decoded.error != Error::none) {
            ADD_FAILURE() << (expected ? "" : "no reference decoding; ") << "error " << static_cast<int>(decoded.error);
            continue;
        }
        EXPECT_STREQ(decoded.format, "PNG");
        EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
    }
}

// Bad checksums, bad header values, missing image data: never a picture, and each for its own reason.
// Files whose signature is broken are not PNG to begin with, and no reader takes them; the others are PNG
// that break the format.
TEST(PngReaderCorpus, EveryCorruptFileFailsWithItsOwnCode)
{
    const std::map<std::string, Error> expected = {
        {"xc1n0g08.png", Error::corrupt},        // colour type 1
        {"xc9n2c08.png", Error::corrupt},        // colour type 9
        {"xcrn0g04.png", Error::not_a_picture},  // a CR added to the signature's line ends
        {"xcsn0g01.png", Error::corrupt},        // the image data's checksum
        {"xd0n2c08.png", Error::corrupt},        // bit depth 0
        {"xd3n2c08.png", Error::corrupt},        // bit depth 3
        {"xd9n2c08.png", Error::corrupt},        // bit depth 99
        {"xdtn0g01.png", Error::corrupt},        // no image data
        {"xhdn0g08.png", Error::corrupt},        // the header's checksum
        {"xlfn0g04.png", Error::not_a_picture},  // an LF added to the signature's line ends
        {"xs1n0g01.png", Error::not_a_picture},  // the signature's first byte without its top bit
        {"xs2n0g01.png", Error::not_a_picture},  // the signature's second byte a Q
        {"xs4n0g01.png", Error::not_a_picture},  // the signature's fourth byte in lower case
        {"xs7n0g01.png", Error::not_a_picture},  // the signature's seventh byte a space
    };
    const auto files = corpus_files(true);
    ASSERT_EQ(files.size(), 14u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = support::read_bytes(file);
        const support::Decoded decoded = support::decode_bytes(bytes);
        const auto code = expected.find(file.filename().string());
        ASSERT_NE(code, expected.end()) << "a corrupt file with no expected code";
        EXPECT_EQ(decoded.error, code->second) << static_cast<int>(decoded.error);
        // A file PNG recognises fails as PNG fails, never as unrecognised.
        EXPECT_EQ(host::png_recognise(bytes), code->second != Error::not_a_picture);
    }
}

struct StoreCase {
    const char* file;
    Picture::Layout layout;
    uint8_t depth;
    uint8_t masking;
    bool alpha;
    size_t palette;        // entries, for the indexed layout
    uint16_t transparent;  // when masking is 2
    bool own_alpha;        // the palette carries an alpha per entry
};

// Each colour type lands in the most compact store that holds it, and its transparency in the masking
// that says the most about it.
TEST(PngReaderStore, EachColourTypeInItsStore)
{
    using L = Picture::Layout;
    const StoreCase cases[] = {
        {"basn3p04.png", L::chunky, 4, 0, false, 15, 0, false},
        {"basn3p01.png", L::chunky, 1, 0, false, 2, 0, false},
        {"aseprite_indexed_transparent.png", L::chunky, 8, 2, true, 32, 0, false},  // one clear entry
        {"tm3n3p02.png", L::chunky, 2, 4, true, 4, 0, true},                        // partial alpha
        {"basn0g04.png", L::chunky, 4, 0, false, 16, 0, false},
        {"basi0g02.png", L::chunky, 2, 0, false, 4, 0, false},
        {"tbbn0g04.png", L::chunky, 4, 2, true, 16, 15, false},  // grey key
        {"basn0g16.png", L::argb, 24, 0, false, 0, 0, false},
        {"tbwn0g16.png", L::argb, 32, 4, true, 0, 0, false},  // 16-bit grey key
        {"basn2c08.png", L::argb, 24, 0, false, 0, 0, false},
        {"tbrn2c08.png", L::argb, 32, 4, true, 0, 0, false},  // RGB key
        {"basn4a08.png", L::argb, 32, 4, true, 0, 0, false},
        {"basi6a16.png", L::argb, 32, 4, true, 0, 0, false},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.file);
        const support::Decoded decoded = support::decode_file(png_dir() / c.file);
        ASSERT_EQ(decoded.error, Error::none);
        const Picture& picture = decoded.picture;
        EXPECT_EQ(picture.layout, c.layout);
        EXPECT_EQ(picture.depth, c.depth);
        EXPECT_EQ(static_cast<uint8_t>(picture.masking), c.masking);
        EXPECT_EQ(picture.alpha, c.alpha);
        EXPECT_EQ(picture.palette.size(), c.palette);
        if (c.masking == 2) {
            EXPECT_EQ(picture.transparent, c.transparent);
        }
        EXPECT_EQ(picture.palette_alpha.size(), c.own_alpha ? c.palette : 0);
    }
}

uint32_t crc32(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, std::vector<uint8_t> data)
{
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put_u32(out, crc32(typed));
}

// A file of 45 bytes that is well formed up to its image data, which it lacks, with the size its header
// claims; 8-bit RGBA unless told.
std::vector<uint8_t> claiming(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour_type = 6,
                              uint8_t interlace = 0)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, interlace});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IEND", {});
    return out;
}

TEST(PngReaderLimits, SizesPastTheLimitsAreTooLargeBeforeAnyData)
{
    EXPECT_EQ(support::decode_bytes(claiming(65536, 1)).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(claiming(1, 65536)).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(claiming(65535, 65535)).error, Error::too_large);
    // Within the limits, the missing data is what is wrong.
    EXPECT_EQ(support::decode_bytes(claiming(64, 64)).error, Error::corrupt);

    host::Limits limits;
    limits.max_pixels = 32 * 32;
    EXPECT_EQ(support::decode_file(png_dir() / "basn2c08.png", limits).error, Error::none);
    limits.max_pixels = 32 * 32 - 1;
    EXPECT_EQ(support::decode_file(png_dir() / "basn2c08.png", limits).error, Error::too_large);
}

// A tiny file cannot hold what a huge header claims: deflate packs at most 1032 bytes into one, so 45
// bytes carry at most 46440 bytes of image data, a filter byte for every row (of every pass) included.
// Within that bound the missing data is what is wrong.
TEST(PngReaderLimits, AClaimPastWhatTheFileCanCarryIsTooLarge)
{
    EXPECT_EQ(support::decode_bytes(claiming(16000, 16000)).error, Error::too_large);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        Error error;
    };
    // One RGBA pixel a row is 5 bytes with its filter byte: 9288 rows are the bound. Eight 1-bit grey
    // pixels a row are 2 bytes, but 30 for every 8 rows once interlaced, and 8 more for a 12385th row.
    const Case cases[] = {
        {"rows at the bound", claiming(1, 9288), Error::corrupt},
        {"a row past it", claiming(1, 9289), Error::too_large},
        {"interlaced, at the bound", claiming(8, 12384, 1, 0, 1), Error::corrupt},
        {"interlaced, a row past it", claiming(8, 12385, 1, 0, 1), Error::too_large},
        {"the same rows not interlaced", claiming(8, 12385, 1, 0, 0), Error::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.file.size(), 45u);
        EXPECT_EQ(support::decode_bytes(c.file).error, c.error);
    }
}

TEST(PngReaderMalformed, SweepOfSmallFiles)
{
    for (const char* name : {"basn0g01.png", "basi3p02.png", "tbbn0g04.png", "basn4a08.png", "tm3n3p02.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(png_dir() / name)), "");
    }
}

// ---- 8-bit image data, made here: each filter, the stream split anywhere, streams that do not fit ----

std::vector<uint8_t> deflated(std::span<const uint8_t> bytes, int level = 6)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor, bytes.size()));
    packed.resize(libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    return packed;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit picture of noise, and its rows filtered as an encoder would, row y with filters[y].
struct Noise {
    uint32_t width, height, bpp;
    std::vector<uint8_t> samples;  // rows of width × bpp
    std::vector<uint8_t> filtered;

    Noise(uint32_t w, uint32_t h, uint32_t bytes_per_pixel, const std::vector<uint8_t>& filters)
        : width(w), height(h), bpp(bytes_per_pixel), samples(size_t{w} * h * bytes_per_pixel)
    {
        std::minstd_rand random(w * 131 + h * 7 + bpp);
        for (uint8_t& sample : samples)
            sample = static_cast<uint8_t>(random() >> 5);
        const size_t row = size_t{w} * bpp;
        for (uint32_t y = 0; y < h; y++) {
            const uint8_t filter = filters[y % filters.size()];
            filtered.push_back(filter);
            for (size_t i = 0; i < row; i++) {
                const auto at = [&](uint32_t yy, size_t ii) -> int {
                    return yy < h && ii < row ? samples[yy * row + ii] : 0;
                };
                const int x = at(y, i);
                const int a = i >= bpp ? at(y, i - bpp) : 0;
                const int b = y > 0 ? at(y - 1, i) : 0;
                const int c = y > 0 && i >= bpp ? at(y - 1, i - bpp) : 0;
                const int predicted =
                    filter == 1   ? a
                    : filter == 2 ? b
                    : filter == 3 ? (a + b) / 2
                    : filter == 4 ? paeth(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c))
                                  : 0;
                filtered.push_back(static_cast<uint8_t>(x - predicted));
            }
        }
    }

    // The store the reader should give: ARGB, or one index per pixel for grey.
    std::vector<uint8_t> store() const
    {
        if (bpp == 1)
            return samples;
        std::vector<uint8_t> argb;
        for (size_t i = 0; i < samples.size(); i += bpp) {
            const uint8_t* s = &samples[i];
            switch (bpp) {
            case 2: argb.insert(argb.end(), {s[1], s[0], s[0], s[0]}); break;
            case 3: argb.insert(argb.end(), {255, s[0], s[1], s[2]}); break;
            default: argb.insert(argb.end(), {s[3], s[0], s[1], s[2]}); break;
            }
        }
        return argb;
    }
};

uint8_t colour_type_of(uint32_t bpp)
{
    constexpr std::array<uint8_t, 5> types = {0, 0, 4, 2, 6};
    return types[bpp];
}

// The file, with the zlib stream cut into IDAT chunks of the given sizes and the rest in one more.
std::vector<uint8_t> png_of(const Noise& noise, const std::vector<uint8_t>& stream,
                            const std::vector<size_t>& cuts = {})
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, noise.width);
    put_u32(ihdr, noise.height);
    ihdr.insert(ihdr.end(), {8, colour_type_of(noise.bpp), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    size_t at = 0;
    for (size_t cut : cuts) {
        put_chunk(
            out, "IDAT",
            {stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + cut)});
        at += cut;
    }
    put_chunk(out, "IDAT", {stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end()});
    put_chunk(out, "IEND", {});
    return out;
}

// Every filter on 1- to 4-byte pixels, each one first on the top row (whose row above is zeros) and
// followed by every other; 37 pixels leave a part-vector at each row's end.
TEST(PngReaderImageData, EveryFilterOnEveryPixelSize)
{
    for (uint32_t bpp = 1; bpp <= 4; bpp++) {
        for (uint8_t first = 0; first <= 4; first++) {
            SCOPED_TRACE("bytes per pixel " + std::to_string(bpp) + ", first filter " + std::to_string(first));
            const Noise noise(37, 11, bpp, {first, 0, 1, 2, 3, 4, 4, 3, 2, 1, 0});
            const support::Decoded decoded = support::decode_bytes(png_of(noise, deflated(noise.filtered)));
            ASSERT_EQ(decoded.error, Error::none);
            const auto expected = noise.store();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.picture.pixels.data(),
                                   decoded.picture.pixels.data() + decoded.picture.pixels.size()));
            EXPECT_EQ(decoded.picture.pixels.size(), expected.size());
        }
    }
}

TEST(PngReaderImageData, TheStreamMaySplitAnywhere)
{
    const Noise noise(9, 5, 4, {4, 3, 1});
    const auto stream = deflated(noise.filtered);
    std::vector<size_t> bytewise(stream.size() - 1, 1);
    const std::vector<std::vector<size_t>> splits = {{1}, {2, 0, 5}, {stream.size() - 1}, {stream.size()}, bytewise};
    for (const auto& cuts : splits) {
        SCOPED_TRACE("chunks " + std::to_string(cuts.size() + 1));
        const support::Decoded decoded = support::decode_bytes(png_of(noise, stream, cuts));
        ASSERT_EQ(decoded.error, Error::none);
        const auto expected = noise.store();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.picture.pixels.data()));
    }
}

// The image data must inflate to at least the rows the header gives, each with a known filter. Data past
// them, inflated or not, is not looked at.
TEST(PngReaderImageData, StreamsThatFallShortAreCorrupt)
{
    const Noise noise(9, 5, 3, {1, 4});
    const auto rows = noise.filtered;
    auto with = [&](std::vector<uint8_t> data) { return deflated(data); };
    std::vector<uint8_t> broken_check = deflated(rows);
    broken_check.back() ^= 1;
    std::vector<uint8_t> bad_filter = rows;
    bad_filter[(9 * 3 + 1) * 2] = 5;
    std::vector<uint8_t> trailing = deflated(rows);
    trailing.insert(trailing.end(), {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        Error error;
    };
    const Case cases[] = {
        {"a byte short", with({rows.begin(), rows.end() - 1}), Error::corrupt},
        {"a row short", with({rows.begin(), rows.end() - 28}), Error::corrupt},
        {"a byte long", with([&] {
             auto r = rows;
             r.push_back(0);
             return r;
         }()),
         Error::none},
        {"a row long", with([&] {
             auto r = rows;
             r.insert(r.end(), rows.begin(), rows.begin() + 28);
             return r;
         }()),
         Error::none},
        {"a broken checksum", broken_check, Error::corrupt},
        {"cut off", {broken_check.begin(), broken_check.end() - 6}, Error::corrupt},
        {"an unknown filter", with(bad_filter), Error::corrupt},
        {"bytes after its end", trailing, Error::none},
    };
    const auto expected = noise.store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{3, 4}}) {
            const support::Decoded decoded = support::decode_bytes(png_of(noise, c.stream, cuts));
            EXPECT_EQ(decoded.error, c.error);
            if (decoded.error == Error::none) {
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.picture.pixels.data()));
            }
        }
    }
}

// A three-pixel row of indices 0, 1 and `last` against a palette of two entries, on each route: 8 bits
// (the 8-bit route), 4 bits and 8 bits interlaced (libspng's). Interlaced, the row's pixels come in
// passes 1, 6 and 4: 0, then `last` (x 2), then 1 (x 1).
std::vector<uint8_t> two_colours_naming(uint8_t last, uint8_t depth, uint8_t interlace)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, 3);
    put_u32(ihdr, 1);
    ihdr.insert(ihdr.end(), {depth, 3, 0, 0, interlace});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "PLTE", {10, 20, 30, 40, 50, 60});
    const std::vector<uint8_t> rows = depth == 4  ? std::vector<uint8_t>{0, 0x01, static_cast<uint8_t>(last << 4)}
                                      : interlace ? std::vector<uint8_t>{0, 0, 0, last, 0, 1}
                                                  : std::vector<uint8_t>{0, 0, 1, last};
    put_chunk(out, "IDAT", deflated(rows));
    put_chunk(out, "IEND", {});
    return out;
}

// The PNG definition makes a pixel past the palette an error, whichever route decodes it.
TEST(PngReaderImageData, AnIndexPastThePaletteIsCorrupt)
{
    struct Route {
        const char* name;
        uint8_t depth, interlace;
    };
    for (const Route& route : {Route{"8 bits", 8, 0}, Route{"4 bits", 4, 0}, Route{"8 bits interlaced", 8, 1}}) {
        SCOPED_TRACE(route.name);
        const support::Decoded last = support::decode_bytes(two_colours_naming(1, route.depth, route.interlace));
        ASSERT_EQ(last.error, Error::none);
        const std::vector<uint8_t> indices(last.picture.pixels.data(), last.picture.pixels.data() + 3);
        EXPECT_EQ(indices, (std::vector<uint8_t>{0, 1, 1}));
        for (uint8_t past : {2, 15}) {
            EXPECT_EQ(support::decode_bytes(two_colours_naming(past, route.depth, route.interlace)).error,
                      Error::corrupt);
        }
    }
}

// Image chunks in one run, each checked.
TEST(PngReaderImageData, ChunksAroundTheImageData)
{
    const Noise noise(9, 5, 4, {0});
    const auto stream = deflated(noise.filtered);
    auto file = png_of(noise, stream, {10, 10});
    // The second IDAT's checksum.
    const size_t second = 8 + 25 + 22;
    file[second + 8 + 10] ^= 1;
    EXPECT_EQ(support::decode_bytes(file).error, Error::corrupt);

    file = png_of(noise, stream, {10});
    std::vector<uint8_t> text;
    put_chunk(text, "tEXt", {'a', 0, 'b'});
    file.insert(file.begin() + 8 + 25 + 22, text.begin(), text.end());
    EXPECT_EQ(support::decode_bytes(file).error, Error::corrupt);
}

// ---- Chunks the picture does not use: never inflated, never a reason to fail ----

std::vector<uint8_t> chunk(const char* type, std::vector<uint8_t> data)
{
    std::vector<uint8_t> out;
    put_chunk(out, type, std::move(data));
    return out;
}

std::vector<uint8_t> bytes_of(const char* text, size_t length)
{
    return {text, text + length};
}

// A compressed text chunk: zTXt is keyword, NUL, method 0, stream; iTXt is keyword, NUL, flag 1, method 0,
// language and translated keyword (both empty, NUL-ended), stream.
std::vector<uint8_t> compressed_text(const char* type, std::span<const uint8_t> stream)
{
    std::vector<uint8_t> data =
        std::strcmp(type, "zTXt") == 0 ? bytes_of("Comment\0\0", 9) : bytes_of("Comment\0\1\0\0\0", 12);
    data.insert(data.end(), stream.begin(), stream.end());
    return chunk(type, data);
}

std::vector<uint8_t> with_broken_checksum(std::vector<uint8_t> bytes)
{
    bytes.back() ^= 1;
    return bytes;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `base` with `before` inserted after IHDR and `after` before IEND.
std::vector<uint8_t> with_chunks(std::vector<uint8_t> base, const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after)
{
    base.insert(base.end() - 12, after.begin(), after.end());
    base.insert(base.begin() + 33, before.begin(), before.end());
    return base;
}

// Two pictures, one for each route: 5 x 3 RGB for the 8-bit route, and one interlaced RGB pixel (its only
// row in the first pass) for libspng's.
std::vector<std::vector<uint8_t>> bases()
{
    const Noise noise(5, 3, 3, {1, 4, 2});
    std::vector<uint8_t> interlaced = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, 1);
    put_u32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 1});
    put_chunk(interlaced, "IHDR", ihdr);
    put_chunk(interlaced, "IDAT", deflated(std::vector<uint8_t>{0, 10, 20, 30}));
    put_chunk(interlaced, "IEND", {});
    return {png_of(noise, deflated(noise.filtered)), interlaced};
}

TEST(PngReaderAncillary, ChunksThePictureDoesNotUseNeverFailALoad)
{
    std::minstd_rand random(7);
    std::vector<uint8_t> noise(size_t{2} << 20);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random() >> 7);
    const auto large = deflated(noise, 1);                                      // 2 MiB that do not deflate
    const auto text = deflated(std::vector<uint8_t>(size_t{2} << 20, 'a'), 1);  // 2 MiB in a few KiB
    const std::vector<uint8_t> not_zlib(64, 0xA5);
    struct Case {
        const char* name;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"three large compressed texts",
         joined({compressed_text("zTXt", large), compressed_text("iTXt", large), compressed_text("zTXt", large)}),
         {}},
        {"three texts that inflate past the file",
         joined({compressed_text("zTXt", text), compressed_text("iTXt", text)}), compressed_text("zTXt", text)},
        {"a text and a profile that are no zlib streams",
         joined({compressed_text("zTXt", not_zlib), chunk("iCCP", joined({bytes_of("icc\0\0", 5), not_zlib}))}),
         {}},
        {"unknown chunks", chunk("quUx", std::vector<uint8_t>(100000, 1)), chunk("prVt", {1, 2, 3})},
        {"a name that is not letters", chunk("q\x01IT", {1}), {}},
        {"broken checksums", with_broken_checksum(chunk("tEXt", bytes_of("Title\0x", 7))),
         with_broken_checksum(chunk("tIME", {7, 234, 12, 24, 18, 0, 0}))},
        {"chunks out of place, doubled or with bad values",
         joined({chunk("gAMA", {0, 0, 0, 0}), chunk("sRGB", {0}), chunk("sRGB", {9})}),
         joined({chunk("gAMA", {0, 1, 0x86, 0xA0}), chunk("tIME", {7, 234, 13, 40, 0, 0, 0})})},
    };
    for (const auto& base : bases()) {
        const support::Decoded plain = support::decode_bytes(base);
        ASSERT_EQ(plain.error, Error::none);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const support::Decoded decoded = support::decode_bytes(with_chunks(base, c.before, c.after));
            ASSERT_EQ(decoded.error, Error::none);
            EXPECT_TRUE(decoded.image == plain.image) << support::first_difference(decoded.image, plain.image);
        }
    }
}

// What the picture does use is held to its checksum, and a critical chunk it does not know is a variant
// it cannot read.
TEST(PngReaderAncillary, ChunksThePictureUsesStayChecked)
{
    const auto key = chunk("tRNS", {0, 10, 0, 20, 0, 30});
    for (const auto& base : bases()) {
        EXPECT_EQ(support::decode_bytes(with_chunks(base, key, {})).error, Error::none);
        EXPECT_EQ(support::decode_bytes(with_chunks(base, with_broken_checksum(key), {})).error, Error::corrupt);
        EXPECT_EQ(support::decode_bytes(with_chunks(base, chunk("CRIT", {1}), {})).error, Error::unsupported);
    }
}

// ---- Memory that runs out ----

// Each allocation of a load in turn fails, the libraries' own included (libspng's, zlib's inside it and
// on the 8-bit route, libdeflate's): the load ends in no_memory every time, with nothing left behind, until
// the countdown passes the last allocation and the picture loads as it does without it.
TEST(PngReaderMemory, EveryAllocationThatFailsIsNoMemory)
{
    // Image data a row longer than the picture, which zlib inflates where libdeflate gives up.
    const Noise noise(9, 5, 4, {1, 4});
    std::vector<uint8_t> rows = noise.filtered;
    rows.insert(rows.end(), noise.filtered.begin(), noise.filtered.begin() + 37);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"a row long", png_of(noise, deflated(rows))}};
    // 8-bit RGB with a key, palette, 16-bit interlaced, and 2-bit interlaced palette.
    for (const char* name : {"tbrn2c08.png", "basn3p08.png", "basi2c16.png", "basi3p02.png"})
        files.emplace_back(name, support::read_bytes(png_dir() / name));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const host::Format* format = nullptr;
        host::Picture clean;
        std::vector<uint8_t> file = bytes;
        ASSERT_EQ(host::recognise_and_load(file, host::Limits{}, clean, format), Error::none);
        uint64_t n = 1;
        for (; n < 1000; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            file = bytes;
            host::Picture picture;
            host::allocation_fault::arm(n);
            const Error error = host::recognise_and_load(file, host::Limits{}, picture, format);
            const bool fired = host::allocation_fault::fired();
            host::allocation_fault::arm(0);
            if (!fired) {
                ASSERT_EQ(error, Error::none);
                EXPECT_TRUE(std::equal(clean.pixels.span().begin(), clean.pixels.span().end(),
                                       picture.pixels.span().begin(), picture.pixels.span().end()));
                break;
            }
            EXPECT_EQ(error, Error::no_memory);
            EXPECT_EQ(picture.pixels.size(), 0u);
        }
        // The libraries' allocations are among those counted: a context, buffers, zlib's state and window.
        EXPECT_GT(n, 4u);
        EXPECT_LT(n, 1000u);
    }
}

}  // namespace

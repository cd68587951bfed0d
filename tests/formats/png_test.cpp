// The PNG reader against netpbm and ffmpeg on PngSuite, its choice of store, its limits, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using host::Picture;

std::filesystem::path png_dir() { return support::corpus_dir() / "png"; }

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

// Bad checksums, bad header values, missing image data: never a picture. Files whose signature is broken
// are not PNG to begin with; the others are PNG that fail as PNG.
TEST(PngReaderCorpus, EveryCorruptFileFails)
{
    const auto files = corpus_files(true);
    ASSERT_EQ(files.size(), 14u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = support::read_bytes(file);
        const support::Decoded decoded = support::decode_bytes(bytes);
        if (host::png_recognise(bytes))
            EXPECT_TRUE(decoded.error == Error::corrupt || decoded.error == Error::unsupported)
                << static_cast<int>(decoded.error);
        else
            EXPECT_NE(decoded.error, Error::none);
    }
}

struct StoreCase {
    const char* file;
    Picture::Layout layout;
    uint8_t depth;
    uint8_t masking;
    bool alpha;
    size_t palette;          // entries, for the indexed layout
    uint16_t transparent;    // when masking is 2
    bool own_alpha;          // the palette carries an alpha per entry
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
        EXPECT_EQ(picture.masking, c.masking);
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

// A file that is well formed up to its image data, which it lacks, with the size its header claims.
std::vector<uint8_t> claiming(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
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

// A tiny file cannot hold what a huge header claims: deflate packs at most 1032 bytes into one.
TEST(PngReaderLimits, AHugeClaimInATinyFileIsCorrupt)
{
    EXPECT_EQ(support::decode_bytes(claiming(16000, 16000)).error, Error::corrupt);
}

TEST(PngReaderMalformed, SweepOfSmallFiles)
{
    for (const char* name : {"basn0g01.png", "basi3p02.png", "tbbn0g04.png", "basn4a08.png", "tm3n3p02.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(png_dir() / name)), "");
    }
}

}  // namespace

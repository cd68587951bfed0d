// The TIFF reader against tifftopnm and ImageMagick: every compression, depth, colour model, layout and
// byte order that libtiff's tools write; palettes kept indexed; the bounds, the limits and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "support/reference_tiff.h"
#include "support/sources.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;
using support::SourceAlpha;
using support::SourceShape;

using support::by_imagemagick;
using support::by_tifftopnm;
using support::convert;
using support::expect_matches;
using support::expect_tiff;
using support::tiffcp;

// Each source in plain strips against tifftopnm (ImageMagick for grey with alpha, which tifftopnm does not
// read), then every layout and compression that tiffcp and ImageMagick give it against that.
TEST(TiffReaderEncoded, EveryLayoutAndCompressionGivesTheSamePixels)
{
    support::TempDir dir;
    const std::vector<std::pair<const char*, SourceShape>> sources = {
        {"RGB", {}},
        {"RGBA", {.alpha = SourceAlpha::gradient}},
        {"16-bit RGB", {.wide = true}},
        {"16-bit grey and alpha", {.alpha = SourceAlpha::gradient, .grey = true, .wide = true}},
    };
    const std::vector<std::vector<std::string>> copies = {
        {"-c", "lzw"},
        {"-c", "zip:p9"},
        {"-c", "lzw:2"},  // horizontal differencing
        {"-c", "packbits", "-r", "5"},
        {"-c", "lzw", "-t", "-w", "16", "-l", "16"},
        {"-c", "lzw", "-B"},
        {"-c", "zip", "-8"},
        {"-c", "none", "-8", "-B", "-t"},
        // tiffcp changes the planar configuration of 8-bit samples only.
        {"-c", "zip", "-p", "separate"},
        {"-c", "packbits", "-p", "separate", "-t", "-w", "32", "-l", "16"},
    };
    for (const auto& [what, shape] : sources) {
        SCOPED_TRACE(what);
        const bool alpha = shape.alpha != SourceAlpha::none;
        const fs::path source =
            convert(dir, support::write_source_pam(dir, "source", shape), {"-compress", "none"}, "source.tif");
        const auto expected = shape.grey ? by_imagemagick(source) : by_tifftopnm(source, alpha);
        expect_matches(expect_tiff(source).image, expected);
        const fs::path planes = convert(dir, source, {"-interlace", "plane", "-compress", "lzw"}, "planes.tif");
        expect_matches(expect_tiff(planes).image, expected);
        for (const auto& options : copies) {
            if (shape.wide && std::find(options.begin(), options.end(), "separate") != options.end())
                continue;
            std::string name;
            for (const auto& option : options)
                name += " " + option;
            SCOPED_TRACE(name);
            const auto decoded = expect_tiff(tiffcp(dir, source, options));
            expect_matches(decoded.image, expected);
            EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
            EXPECT_EQ(decoded.picture.alpha, alpha);
        }
    }
}

// Grey of up to 8 bits and palettes stay indexed, each way up, at every depth ImageMagick writes. Palettes
// are held against ImageMagick: tifftopnm cuts the colour table's 16-bit entries to 8 where the reader
// rounds them.
TEST(TiffReaderEncoded, GreyAndPaletteStayIndexed)
{
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {});
    struct Case {
        const char* what;
        std::vector<std::string> options;
        uint8_t depth;
    };
    const std::vector<Case> cases = {
        {"1-bit", {"-monochrome", "-depth", "1"}, 1},
        {"1-bit, Group 4", {"-monochrome", "-compress", "group4"}, 1},
        {"1-bit, Group 3", {"-monochrome", "-compress", "fax"}, 1},
        {"1-bit, min-is-white", {"-monochrome", "-depth", "1", "-define", "quantum:polarity=min-is-white"}, 1},
        {"2-bit grey", {"-colorspace", "gray", "-depth", "2"}, 2},
        {"4-bit grey", {"-colorspace", "gray", "-depth", "4"}, 4},
        {"8-bit grey, min-is-white", {"-colorspace", "gray", "-define", "quantum:polarity=min-is-white"}, 8},
        {"4-bit palette", {"-colors", "16", "-type", "palette", "-depth", "4"}, 4},
        {"8-bit palette, LZW", {"-colors", "200", "-type", "palette", "-compress", "lzw"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = convert(dir, source, c.options);
        const auto decoded = expect_tiff(file);
        const bool palette = std::string(c.what).find("palette") != std::string::npos;
        expect_matches(decoded.image, palette ? by_imagemagick(file) : by_tifftopnm(file));
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
        EXPECT_EQ(decoded.picture.depth, c.depth);
    }
}

// Depths that do not divide a byte, and 16-bit grey, against ImageMagick (tifftopnm misreads samples that
// straddle bytes).
TEST(TiffReaderEncoded, OddDepthsRoundLikeImageMagick)
{
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {.wide = true});
    for (const char* depth : {"3", "5", "10", "12", "16"}) {
        for (const char* colour : {"gray", "sRGB"}) {
            SCOPED_TRACE(std::string(depth) + " bits, " + colour);
            const fs::path file = convert(dir, source, {"-colorspace", colour, "-depth", depth});
            const auto decoded = expect_tiff(file);
            expect_matches(decoded.image, by_imagemagick(file));
        }
    }
}

// Associated alpha is divided out again; tifftopnm leaves it premultiplied, ImageMagick does not, and
// both go through 16 bits, so a level may differ by one.
TEST(TiffReaderEncoded, AssociatedAlphaIsMadeStraight)
{
    support::TempDir dir;
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        const fs::path source =
            support::write_source_pam(dir, "source", {.alpha = SourceAlpha::gradient, .wide = wide});
        const fs::path file = convert(dir, source, {"-define", "tiff:alpha=associated"});
        const auto decoded = expect_tiff(file);
        const auto expected = by_imagemagick(file);
        ASSERT_TRUE(expected);
        ASSERT_EQ(decoded.image.rgba.size(), expected->rgba.size());
        int worst = 0;
        for (size_t i = 0; i < expected->rgba.size(); i++) {
            // A colour under alpha 0 is lost; under a small alpha it is known only coarsely.
            const uint8_t alpha = expected->rgba[i | 3];
            if (alpha < 16 && i % 4 != 3)
                continue;
            worst = std::max(worst, std::abs(int{decoded.image.rgba[i]} - int{expected->rgba[i]}));
        }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(decoded.picture.masking, host::Masking::alpha);
    }
}

TEST(TiffReaderEncoded, CmykAndYcbcr)
{
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {});
    {
        SCOPED_TRACE("CMYK");
        const fs::path file = convert(dir, source, {"-colorspace", "CMYK", "-compress", "lzw"});
        expect_matches(expect_tiff(file).image, by_imagemagick(file));
    }
    {
        SCOPED_TRACE("JPEG, YCbCr 2x2");
        const fs::path file = convert(dir, source, {"-compress", "jpeg", "-sampling-factor", "2x2"});
        expect_matches(expect_tiff(file).image, by_tifftopnm(file));
    }
    {
        // tiffcp keeps the subsampled YCbCr as it is, undecoded: libtiff's RGBA reader converts it for
        // both tifftopnm and us.
        SCOPED_TRACE("JPEG to raw YCbCr");
        const fs::path jpeg = convert(dir, source, {"-compress", "jpeg", "-sampling-factor", "2x1"}, "jpeg.tif");
        const fs::path file = tiffcp(dir, jpeg, {"-c", "none"});
        expect_matches(expect_tiff(file).image, by_tifftopnm(file));
    }
}

TEST(TiffReaderLimits, PixelLimit)
{
    support::TempDir dir;
    const fs::path source =
        convert(dir, support::write_source_pam(dir, "source", {.width = 64, .height = 48}), {"-compress", "lzw"});
    const auto original = support::read_bytes(source);
    const uint64_t pixels = 64 * 48;
    EXPECT_EQ(support::decode_bytes(original, host::Limits{pixels - 1}).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(original, host::Limits{pixels}).error, Error::none);
}

// A classic TIFF's first directory entry for `tag`: where its value (or the offset of its values) sits,
// and how many it has; 0 when there is none.
struct Entry {
    size_t value_at = 0;
    uint32_t count = 0;
    uint16_t type = 0;
};

Entry find_entry(const std::vector<uint8_t>& file, uint16_t tag)
{
    const bool little = file[0] == 'I';
    auto u16 = [&](size_t at) {
        return little ? host::endian::le16(file.data() + at) : host::endian::be16(file.data() + at);
    };
    auto u32 = [&](size_t at) {
        return little ? host::endian::le32(file.data() + at) : host::endian::be32(file.data() + at);
    };
    const size_t directory = u32(4);
    for (size_t i = 0, at = directory + 2; i < u16(directory); i++, at += 12)
        if (u16(at) == tag)
            return {at + 8, u32(at + 4), u16(at + 2)};
    return {};
}

// The offset of the first strip, and the place in the file that holds it.
size_t first_strip(const std::vector<uint8_t>& file, size_t& held_at)
{
    constexpr uint16_t STRIP_OFFSETS = 273;
    constexpr uint16_t LONG = 4;
    const Entry entry = find_entry(file, STRIP_OFFSETS);
    EXPECT_EQ(entry.type, LONG);
    held_at = entry.count == 1 ? entry.value_at : host::endian::le32(file.data() + entry.value_at);
    return host::endian::le32(file.data() + held_at);
}

// A claim of 16000 x 16000 (within the limits) in a file of a few kilobytes: past what each compression can
// give, so refused before libtiff is asked for a strip; the true size decodes.
TEST(TiffReaderLimits, ClaimsPastTheCompressionsBoundAreTooLarge)
{
    constexpr uint16_t IMAGE_WIDTH = 256;
    constexpr uint16_t IMAGE_LENGTH = 257;
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {.width = 64, .height = 40});
    for (const auto& options : {std::vector<std::string>{"-compress", "none"},
                                {"-compress", "rle"},
                                {"-compress", "lzw"},
                                {"-compress", "zip"},
                                {"-compress", "jpeg"},
                                {"-monochrome", "-compress", "group4"}}) {
        SCOPED_TRACE(options.back());
        const auto bytes = support::read_bytes(convert(dir, source, options));
        auto claimed = bytes;
        for (uint16_t tag : {IMAGE_WIDTH, IMAGE_LENGTH}) {
            const Entry entry = find_entry(claimed, tag);
            ASSERT_NE(entry.value_at, 0u);
            claimed[entry.value_at] = 16000 & 0xFF;
            claimed[entry.value_at + 1] = 16000 >> 8;
        }
        EXPECT_EQ(support::decode_bytes(claimed).error, Error::too_large);
        EXPECT_EQ(support::decode_bytes(bytes).error, Error::none);
    }
}

// The CCITT and JPEG bounds count pixels or rows, not the samples of a pixel: a claim of 65535 samples of
// the default one bit (BitsPerSample hidden under a private tag) is refused by what the codes allow, CCITT
// one sample, libjpeg ten components, before any block is made.
TEST(TiffReaderLimits, SamplesTheCodecCannotCarryAreRefused)
{
    constexpr uint16_t BITS_PER_SAMPLE = 258;
    constexpr uint16_t SAMPLES_PER_PIXEL = 277;
    constexpr uint16_t PRIVATE_TAG = 0x7FFF;
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {.width = 64, .height = 40});
    struct Case {
        std::vector<std::string> options;
        Error error;
    };
    const std::vector<Case> cases = {
        {{"-monochrome", "-compress", "group4"}, Error::corrupt},
        {{"-monochrome", "-compress", "fax"}, Error::corrupt},
        {{"-compress", "jpeg"}, Error::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        auto bytes = support::read_bytes(convert(dir, source, c.options));
        const Entry samples = find_entry(bytes, SAMPLES_PER_PIXEL);
        const Entry bits = find_entry(bytes, BITS_PER_SAMPLE);
        ASSERT_NE(samples.value_at, 0u);
        ASSERT_NE(bits.value_at, 0u);
        bytes[samples.value_at] = 0xFF;
        bytes[samples.value_at + 1] = 0xFF;
        // The entry's tag sits 8 bytes before its value.
        bytes[bits.value_at - 8] = PRIVATE_TAG & 0xFF;
        bytes[bits.value_at - 7] = PRIVATE_TAG >> 8;
        EXPECT_EQ(support::decode_bytes(bytes).error, c.error);
    }
}

TEST(TiffReaderDamage, TruncatedAndBrokenFilesAreCorrupt)
{
    support::TempDir dir;
    const fs::path source = support::write_source_pam(dir, "source", {.width = 64, .height = 40});
    struct Case {
        std::vector<std::string> options;
        bool garbage_breaks;  // whether the codec has codes that bytes of 0xFF break
    };
    const std::vector<Case> cases = {
        {{"-compress", "lzw"}, true},  {{"-compress", "zip"}, true},   {{"-compress", "jpeg"}, true},
        {{"-compress", "rle"}, false}, {{"-compress", "none"}, false}, {{"-monochrome", "-compress", "group4"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        const auto bytes = support::read_bytes(convert(dir, source, c.options));
        ASSERT_EQ(bytes[0], 'I');
        // ImageMagick writes the strips first and the directory last: a cut loses the directory, or all but
        // its first entries. (Past those come the values of tags that do not touch the pixels.)
        const size_t directory = host::endian::le32(bytes.data() + 4);
        for (size_t keep : {size_t{12}, bytes.size() / 2, directory + 20}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt) << "kept " << keep << " bytes";
        }
        size_t held_at = 0;
        const size_t strip = first_strip(bytes, held_at);
        // A strip whose data would run past the end of the file.
        auto moved = bytes;
        host::endian::store_be32(moved.data() + held_at, 0x00FFFFFF);
        std::reverse(moved.begin() + static_cast<std::ptrdiff_t>(held_at),
                     moved.begin() + static_cast<std::ptrdiff_t>(held_at + 4));
        EXPECT_EQ(support::decode_bytes(moved).error, Error::corrupt);
        if (c.garbage_breaks) {
            auto broken = bytes;
            std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(strip), 32, uint8_t{0xFF});
            EXPECT_EQ(support::decode_bytes(broken).error, Error::corrupt);
        }
    }
}

TEST(TiffReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path small =
        support::write_source_pam(dir, "small", {.width = 7, .height = 5, .alpha = SourceAlpha::binary});
    const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
        {"lzw.tif", {"-compress", "lzw"}},
        {"palette.tif", {"-alpha", "off", "-colors", "8", "-type", "palette", "-compress", "rle"}},
        {"g4.tif", {"-alpha", "off", "-monochrome", "-compress", "group4"}},
        {"jpeg.tif", {"-alpha", "off", "-compress", "jpeg", "-quality", "20"}},
    };
    for (const auto& [name, options] : variants) {
        SCOPED_TRACE(name);
        const fs::path file = convert(dir, small, options, name);
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(file)), "");
    }
}

}  // namespace

// The TIFF variants beyond the baseline: the compressions only libtiff's tools write, floating-point,
// signed and wide samples, colour tables of 16-bit indices and with alpha, raw subsampled YCbCr, and what
// libtiff's RGBA interface converts (old-style JPEG, CIELab, SGI LogL and LogLuv, ThunderScan's codes).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "support/allocation_sweep.h"
#include "support/reference_tiff.h"
#include "support/one_core.h"
#include "support/sources.h"
#include "support/support.h"
#include "support/tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;
using support::SourceAlpha;
using support::TiffFile;

fs::path put(const support::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = dir / name;
    support::write_bytes(path, bytes);
    return path;
}

// A grey picture of one row, the levels given, as RGBA.
support::Image grey_row(const std::vector<uint8_t>& levels)
{
    support::Image image{static_cast<uint32_t>(levels.size()), 1, {}};
    for (uint8_t level : levels)
        image.rgba.insert(image.rgba.end(), {level, level, level, 255});
    return image;
}

fs::path plain_source(const support::TempDir& dir, const support::SourceShape& shape)
{
    return support::convert(dir, support::write_source_pam(dir, "source", shape), {"-compress", "none"},
                            "source.tif");
}

// Every compression tiffcp writes beyond the baseline, from 8-bit sources with alpha and without, against
// tifftopnm's reading (which sees the same decoders' output).
TEST(TiffReaderVariants, CompressionsOfLibtiffsOwnTools)
{
    support::TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool bilevel = false;
    };
    const std::vector<Case> cases = {
        {"LZMA", {"-c", "lzma"}},
        {"LZMA, differencing", {"-c", "lzma:2", "-r", "4"}},
        {"Zstandard", {"-c", "zstd"}},
        {"WebP lossless", {"-c", "webp:p100"}},
        {"WebP lossy", {"-c", "webp:p60", "-r", "8"}},
        {"LERC", {"-c", "lerc"}},
        {"JBIG", {"-c", "jbig"}, true},
    };
    for (bool alpha : {false, true}) {
        const fs::path source = plain_source(dir, {.alpha = alpha ? SourceAlpha::gradient : SourceAlpha::none});
        const fs::path bilevel =
            support::convert(dir, source, {"-alpha", "off", "-monochrome", "-depth", "1"}, "bilevel.tif");
        for (const auto& c : cases) {
            if (c.bilevel && alpha)
                continue;
            SCOPED_TRACE(std::string(c.what) + (alpha ? ", alpha" : ""));
            const fs::path file = support::tiffcp(dir, c.bilevel ? bilevel : source, c.options);
            const auto decoded = support::expect_tiff(file);
            // tifftopnm reads no JBIG row by row.
            support::expect_matches(decoded.image, c.bilevel ? support::by_tiff2rgba(file)
                                                             : support::by_tifftopnm(file, alpha));
            EXPECT_EQ(decoded.picture.alpha, alpha);
        }
    }
}

// PixarLog, which only libtiff's encoder writes: 8- and 16-bit grey ramps against tifftopnm (which reads
// the same decoder's output), and the 8-bit ramp close to what went in (PixarLog keeps 11-bit logarithms).
TEST(TiffReaderVariants, PixarLog)
{
    support::TempDir dir;
    constexpr uint32_t width = 256, height = 4;
    std::vector<uint8_t> eight;
    std::vector<uint16_t> sixteen;
    for (uint32_t i = 0; i < width * height; i++) {
        eight.push_back(static_cast<uint8_t>(i));
        sixteen.push_back(static_cast<uint16_t>(i * 64));
    }
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TiffFile file{.width = width, .height = height, .bits = bits, .compression = COMPRESSION_PIXARLOG,
                      .strips = {bits == 8 ? eight : support::ordered_bytes(sixteen)}, .raw = false};
        const fs::path path = put(dir, "pixarlog.tif", file.bytes());
        const auto decoded = support::expect_tiff(path);
        support::expect_matches(decoded.image, support::by_tifftopnm(path));
        if (bits == 8) {
            support::Image ramp{width, height, {}};
            for (uint8_t level : eight)
                ramp.rgba.insert(ramp.rgba.end(), {level, level, level, 255});
            EXPECT_LE(support::largest_difference(decoded.image, ramp), 1);
        }
    }
}

// Floating-point and 32-bit samples as ImageMagick writes them from 16-bit sources, against its own
// reading: floats are its levels over 65535 and 32-bit samples its levels times 65537, so they come back
// exactly. (ImageMagick 6 misreads its own 24-bit files, white as black, so those are made by hand.)
TEST(TiffReaderVariants, FloatAndWideSamplesAsImageMagickReadsThem)
{
    support::TempDir dir;
    struct Case {
        const char* depth;
        bool floating;
    };
    const std::vector<Case> cases = {{"16", true}, {"32", true}, {"64", true}, {"32", false}};
    for (bool alpha : {false, true}) {
        const fs::path source = support::write_source_pam(
            dir, "source", {.alpha = alpha ? SourceAlpha::gradient : SourceAlpha::none, .wide = true});
        for (const auto& c : cases) {
            for (const char* colour : {"sRGB", "gray"}) {
                SCOPED_TRACE(std::string(c.depth) + (c.floating ? "-bit float, " : "-bit, ") + colour +
                             (alpha ? ", alpha" : ""));
                std::vector<std::string> options = {"-colorspace", colour, "-depth", c.depth, "-compress", "zip"};
                if (c.floating)
                    options.insert(options.end(), {"-define", "quantum:format=floating-point"});
                const fs::path file = support::convert(dir, source, options);
                const auto decoded = support::expect_tiff(file);
                support::expect_matches(decoded.image, support::by_imagemagick(file));
                EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
            }
        }
    }
}

// Floats outside 0-1 are clamped, NaN is black, and half floats are read; ImageMagick agrees.
TEST(TiffReaderVariants, FloatsAreClampedToZeroToOne)
{
    support::TempDir dir;
    const std::vector<double> values = {-0.5, 0, 0.25, 0.5, 1, 2, std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::infinity()};
    const support::Image expected = grey_row({0, 0, 64, 128, 255, 255, 0, 0});
    // The same values in half precision: sign, 5 bits of exponent, 10 of fraction.
    const std::vector<uint16_t> halves = {0xB800, 0x0000, 0x3400, 0x3800, 0x3C00, 0x4000, 0x7E00, 0xFC00};
    for (uint16_t bits : {16, 32, 64}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit float");
        TiffFile file{.width = static_cast<uint32_t>(values.size()), .height = 1, .bits = bits, .sample_format = 3};
        if (bits == 16)
            file.strips = {support::ordered_bytes(halves)};
        else if (bits == 32)
            file.strips = {support::ordered_bytes(std::vector<float>(values.begin(), values.end()))};
        else
            file.strips = {support::ordered_bytes(values)};
        const fs::path path = put(dir, "float.tif", file.bytes());
        support::expect_matches(support::expect_tiff(path).image, expected);
        support::expect_matches(expected, support::by_imagemagick(path));
    }
}

// Integer samples of the widths no converter here writes, in either byte order: 24 bits high byte first,
// 64 bits by their high half, and signed samples from black at the lowest value to white at the highest.
// Neither peer reads signed samples so: tifftopnm and ImageMagick take the bits as unsigned, which puts
// -1 at white beside 0 at black; the format defines them as two's complement numbers, whose order the
// levels keep.
TEST(TiffReaderVariants, IntegerSamplesOfEveryWidth)
{
    support::TempDir dir;
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        struct Case {
            TiffFile file;
            std::vector<uint8_t> levels;
        };
        using support::ordered_bytes;
        std::vector<Case> cases;
        cases.push_back({{.bits = 8, .strips = {ordered_bytes(std::vector<int8_t>{-128, -1, 0, 127})}},
                         {0, 127, 128, 255}});
        cases.push_back({{.bits = 16, .strips = {ordered_bytes(std::vector<int16_t>{-32768, -1, 0, 32767}, big_endian)}},
                         {0, 127, 128, 255}});
        cases.push_back({{.bits = 32,
                          .strips = {ordered_bytes(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -1, 0,
                                                                        std::numeric_limits<int32_t>::max()},
                                                   big_endian)}},
                         {0, 127, 128, 255}});
        // 24 bits, high byte first: -2^23, -1, 0, 2^23 - 1.
        cases.push_back({{.bits = 24, .strips = {{0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x7F, 0xFF, 0xFF}}},
                         {0, 127, 128, 255}});
        // 4 bits, packed from the high bit: -8, -1, 0, 7, whose levels 0, 7, 8, 15 are 17 apart in 8 bits.
        cases.push_back({{.bits = 4, .strips = {{0x8F, 0x07}}}, {0, 119, 136, 255}});
        for (Case& c : cases)
            c.file.sample_format = SAMPLEFORMAT_INT;
        cases.push_back({{.bits = 24, .strips = {{0, 0, 0, 0x7F, 0xFF, 0xFF, 0x80, 0, 0, 0xFF, 0xFF, 0xFF}}},
                         {0, 127, 128, 255}});
        cases.push_back({{.bits = 64,
                          .strips = {ordered_bytes(std::vector<uint64_t>{0, ~uint64_t{0} >> 1, uint64_t{1} << 63,
                                                                         ~uint64_t{0}},
                                                   big_endian)}},
                         {0, 127, 128, 255}});
        for (Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.file.bits) + (c.file.sample_format == SAMPLEFORMAT_INT ? "-bit signed" : "-bit"));
            c.file.width = 4, c.file.height = 1, c.file.big_endian = big_endian;
            const auto decoded = support::expect_tiff(put(dir, "signed.tif", c.file.bytes()));
            support::expect_matches(decoded.image, grey_row(c.levels));
        }
    }
}

// SampleFormat 4 says nothing of the samples' format, which is then the default, unsigned.
TEST(TiffReaderVariants, VoidSampleFormatIsUnsigned)
{
    support::TempDir dir;
    const std::vector<uint8_t> rgb = {0, 10, 200, 255, 128, 7};
    TiffFile file{.width = 2, .height = 1, .samples = 3, .photometric = PHOTOMETRIC_RGB, .strips = {rgb}};
    const support::Image expected{2, 1, {0, 10, 200, 255, 255, 128, 7, 255}};
    for (uint16_t format : {1, 4}) {
        file.sample_format = format;
        support::expect_matches(support::expect_tiff(put(dir, "void.tif", file.bytes())).image, expected);
    }
}

// A colour table of 16-bit indices, and one whose index has an alpha sample beside it, become ARGB through
// the table (its 16-bit entries rounded to 8).
TEST(TiffReaderVariants, WidePalettesAndPalettesWithAlpha)
{
    support::TempDir dir;
    {
        SCOPED_TRACE("16-bit indices");
        std::vector<uint16_t> map(3 * 65536, 0);
        for (uint32_t i = 0; i < 65536; i++)
            map[i] = static_cast<uint16_t>(i), map[65536 + i] = static_cast<uint16_t>(65535 - i);
        map[2 * 65536 + 40000] = 0x8080;
        TiffFile file{.width = 3, .height = 1, .bits = 16, .photometric = PHOTOMETRIC_PALETTE, .colour_map = map,
                      .strips = {support::ordered_bytes(std::vector<uint16_t>{0, 40000, 65535})}};
        const auto decoded = support::expect_tiff(put(dir, "palette16.tif", file.bytes()));
        const uint8_t at_40000 = (40000 * 255 + 32767) / 65535;
        support::expect_matches(decoded.image, support::Image{3, 1,
                                                              {0, 255, 0, 255, at_40000, 255 - at_40000, 128, 255,
                                                               255, 0, 0, 255}});
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
    }
    {
        SCOPED_TRACE("8-bit indices with unassociated alpha");
        std::vector<uint16_t> map(3 * 256, 0);
        map[1] = 0xFFFF, map[256 + 2] = 0xFFFF, map[512 + 3] = 0xFFFF;
        TiffFile file{.width = 3, .height = 1, .samples = 2, .photometric = PHOTOMETRIC_PALETTE,
                      .extra_samples = {EXTRASAMPLE_UNASSALPHA}, .colour_map = map,
                      .strips = {{1, 255, 2, 128, 3, 0}}};
        const auto decoded = support::expect_tiff(put(dir, "palette_alpha.tif", file.bytes()));
        support::expect_matches(decoded.image,
                                support::Image{3, 1, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0}});
        EXPECT_TRUE(decoded.picture.alpha);
    }
}

// Uncompressed YCbCr subsampled 2 x 1, as cameras write it: 2 bytes a pixel, a file too small for the
// 3 bytes of full-resolution samples. Cb and Cr of 128 are no colour, so each pixel is its Y; libtiff's
// tiff2rgba agrees (tifftopnm refuses raw YCbCr, and ImageMagick 6 reads its samples as if unsubsampled).
TEST(TiffReaderVariants, RawSubsampledYcbcrIsBoundByItsOwnStorage)
{
    support::TempDir dir;
    constexpr uint32_t width = 64, height = 16;
    std::vector<uint8_t> data;
    support::Image expected{width, height, {}};
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x += 2) {
            const auto y0 = static_cast<uint8_t>(x * 4 + y), y1 = static_cast<uint8_t>(x * 4 + y + 2);
            data.insert(data.end(), {y0, y1, 128, 128});
            expected.rgba.insert(expected.rgba.end(), {y0, y0, y0, 255, y1, y1, y1, 255});
        }
    }
    TiffFile file{.width = width, .height = height, .samples = 3, .photometric = PHOTOMETRIC_YCBCR,
                  .subsampling = {2, 1}, .strips = {data}};
    const auto bytes = file.bytes();
    ASSERT_LT(bytes.size(), size_t{width} * height * 3);
    const fs::path path = put(dir, "ycbcr21.tif", bytes);
    support::expect_matches(support::expect_tiff(path).image, expected);
    support::expect_matches(expected, support::by_tiff2rgba(path));
    // libtiff's RGBA interface would turn the rows to the Orientation tag's order; asked for the file's
    // own, it keeps them as stored, as the direct route does.
    for (uint16_t orientation : {ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT}) {
        file.orientation = orientation;
        support::expect_matches(support::decode_bytes(file.bytes()).image, expected);
    }
}


// What libtiff's RGBA interface converts, against its own tiff2rgba. Old-style JPEG: a whole JPEG stream
// (cjpeg's) as the strip, colour subsampled 2 x 2 and grey. djpeg reads the stream the same when it
// repeats the chroma as libtiff does, with no smoothing.
TEST(TiffReaderConverted, OldStyleJpeg)
{
    support::TempDir dir;
    const fs::path ppm = dir / "source.ppm";
    support::make_with({"/usr/bin/convert", support::write_source_pam(dir, "source", {.width = 48, .height = 32}).string(),
                        ppm.string()});
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "YCbCr");
        std::vector<std::string> cjpeg = {"cjpeg", "-quality", "90"};
        if (grey)
            cjpeg.push_back("-grayscale");
        cjpeg.push_back(ppm.string());
        const auto stream = support::run(cjpeg);
        ASSERT_EQ(stream.status, 0) << stream.err;
        TiffFile file{.width = 48, .height = 32, .samples = static_cast<uint16_t>(grey ? 1 : 3),
                      .photometric = static_cast<uint16_t>(grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR),
                      .compression = COMPRESSION_OJPEG, .strips = {stream.out}};
        if (!grey)
            file.subsampling[0] = file.subsampling[1] = 2;
        const fs::path path = put(dir, "ojpeg.tif", file.bytes());
        const auto decoded = support::expect_tiff(path);
        support::expect_matches(decoded.image, support::by_tiff2rgba(path));
        support::write_bytes(dir / "stream.jpg", stream.out);
        const auto by_djpeg = support::run({"djpeg", "-nosmooth", "-pnm", (dir / "stream.jpg").string()});
        ASSERT_EQ(by_djpeg.status, 0);
        support::expect_matches(decoded.image, support::parse_netpbm(by_djpeg.out));
    }
}

// SGI's LogL and LogLuv, coded by libtiff's own encoder from floating-point XYZ (and Y): a grey ramp and
// pure colours. ImageMagick reads LogLuv through the same conversion, which takes X = Y = Z as white (its
// LogL is no grey ramp at all).
TEST(TiffReaderConverted, LogLuvAndLogL)
{
    support::TempDir dir;
    constexpr uint32_t width = 16, height = 4;
    // White scaled by each level, then the sRGB primaries.
    const float white[3] = {1.0f, 1.0f, 1.0f};
    const float primaries[3][3] = {{0.4124f, 0.2126f, 0.0193f}, {0.3576f, 0.7152f, 0.1192f}, {0.1805f, 0.0722f, 0.9505f}};
    std::vector<float> xyz, y_only;
    for (uint32_t row = 0; row < height; row++) {
        for (uint32_t x = 0; x < width; x++) {
            const float* colour = row < 2 ? white : primaries[x % 3];
            const float scale = row < 2 ? static_cast<float>(x) / (width - 1) : 1.0f;
            for (int c = 0; c < 3; c++)
                xyz.push_back(colour[c] * scale);
            y_only.push_back(colour[1] * scale);
        }
    }
    struct Case {
        const char* what;
        uint16_t photometric, compression, samples;
        const std::vector<float>& data;
    };
    for (const Case& c : {Case{"LogLuv", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3, xyz},
                          Case{"LogLuv 24", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3, xyz},
                          Case{"LogL", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 1, y_only}}) {
        SCOPED_TRACE(c.what);
        TiffFile file{.width = width, .height = height, .bits = 32, .samples = c.samples, .photometric = c.photometric,
                      .compression = c.compression, .sample_format = SAMPLEFORMAT_IEEEFP,
                      .strips = {support::ordered_bytes(c.data)}, .raw = false,
                      .sgilog_data_format = SGILOGDATAFMT_FLOAT};
        const fs::path path = put(dir, "log.tif", file.bytes());
        const auto decoded = support::expect_tiff(path);
        support::expect_matches(decoded.image, support::by_tiff2rgba(path));
        if (c.photometric == PHOTOMETRIC_LOGLUV)
            support::expect_matches(decoded.image, support::by_imagemagick(path));
        // Black is black and full white nearly white.
        EXPECT_EQ(decoded.image.rgba[0], 0);
        EXPECT_GE(decoded.image.rgba[(width - 1) * 4], 250);
    }
}

// CIELab as ImageMagick writes it (8 bits, D65) through libtiff's conversion to sRGB, tiff2rgba's. The
// primaries, white and black come back; ImageMagick's own reading misses the primaries by up to 10 levels
// (red as 255, 7, 3) and takes mid-grey 3 levels darker, so it is no reference here.
TEST(TiffReaderConverted, CieLab)
{
    support::TempDir dir;
    const fs::path colours = dir / "colours.ppm";
    support::make_with({"/usr/bin/convert", "-size", "1x1", "xc:red", "xc:lime", "xc:blue", "xc:white", "xc:black",
                        "+append", "-depth", "8", colours.string()});
    const fs::path plain = support::write_source_pam(dir, "source", {});
    for (const fs::path& source : {colours, plain}) {
        const fs::path file = support::convert(dir, source, {"-colorspace", "Lab", "-compress", "lzw"});
        const auto decoded = support::expect_tiff(file);
        support::expect_matches(decoded.image, support::by_tiff2rgba(file));
        if (source == colours) {
            const support::Image expected{5, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255,
                                                 0, 0, 0, 255}};
            EXPECT_LE(support::largest_difference(decoded.image, expected), 1);
        }
    }
}

// libtiff reports a tag of a type it does not know as an error, and reads on without it: the pixels are
// those of the file without the tag. An error that does stop it is still a corrupt file.
TEST(TiffReaderDamage, TagOfAnUnknownTypeIsPassedBy)
{
    support::TempDir dir;
    const auto plain = support::read_bytes(plain_source(dir, {.width = 8, .height = 4}));
    ASSERT_EQ(plain[0], 'I');
    const uint32_t directory = host::endian::le32(plain.data() + 4);
    const uint16_t entries = host::endian::le16(plain.data() + directory);
    for (uint16_t type : {0, 99}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // The directory again at the end, with one more entry, a private tag sorted last.
        auto bytes = plain;
        const auto moved = static_cast<uint32_t>(bytes.size());
        const auto at = [](size_t offset) { return static_cast<std::ptrdiff_t>(offset); };
        bytes.insert(bytes.end(), {static_cast<uint8_t>(entries + 1), static_cast<uint8_t>((entries + 1) >> 8)});
        bytes.insert(bytes.end(), plain.begin() + at(directory + 2), plain.begin() + at(directory + 2 + 12 * entries));
        // Tag 65000, the type, a count of 1, a value of 0.
        bytes.insert(bytes.end(), {0xE8, 0xFD, static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 0, 0, 0, 0});
        bytes.insert(bytes.end(), 4, 0);
        for (int i = 0; i < 4; i++)
            bytes[4 + i] = static_cast<uint8_t>(moved >> (8 * i));
        const auto decoded = support::decode_bytes(bytes);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.image == support::decode_bytes(plain).image);
    }
}

// A claim of 16000 x 16000 grey pixels in a file of a few hundred bytes, under each compression: past its
// bound, refused before libtiff is asked for a strip. WebP and LERC are held to the limits alone, so a
// claim within them (4000 x 4000 here) is made, and its strip of noise is corrupt.
TEST(TiffReaderLimits, NewCompressionsAreBoundBeforeAllocation)
{
    struct Case {
        uint16_t compression, photometric;
        Error error;
        uint32_t side = 16000;
    };
    const std::vector<Case> cases = {
        {COMPRESSION_PIXARLOG, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_LZMA, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_ZSTD, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_THUNDERSCAN, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_NEXT, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_OJPEG, PHOTOMETRIC_MINISBLACK, Error::too_large},
        {COMPRESSION_SGILOG, PHOTOMETRIC_LOGL, Error::too_large},
        {COMPRESSION_SGILOG24, PHOTOMETRIC_LOGLUV, Error::too_large},
        {COMPRESSION_WEBP, PHOTOMETRIC_RGB, Error::corrupt, 4000},
        {COMPRESSION_LERC, PHOTOMETRIC_MINISBLACK, Error::corrupt, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("compression " + std::to_string(c.compression));
        TiffFile file{.width = c.side, .height = c.side, .samples = c.photometric == PHOTOMETRIC_MINISBLACK || c.photometric == PHOTOMETRIC_LOGL ? uint16_t{1} : uint16_t{3},
                      .photometric = c.photometric, .compression = c.compression,
                      .strips = {std::vector<uint8_t>(200, 0x5A)}};
        EXPECT_EQ(support::decode_bytes(file.bytes()).error, c.error);
    }
}

// ThunderScan's and NeXT's codes, put together by hand, 4- and 2-bit grey that stays indexed. ThunderScan:
// a raw pixel, a run of it, 2- and 3-bit deltas (a skipped delta sets nothing); each row coded on its own,
// one row's codes after the other's. NeXT: a literal row of packed pixels, then a row of runs, each a byte
// of a grey level (its top 2 bits) and a count.
TEST(TiffReaderVariants, RunCodesOfThunderScanAndNext)
{
    support::TempDir dir;
    struct Case {
        const char* what;
        uint16_t compression, bits;
        std::vector<uint8_t> codes, levels;
    };
    const std::vector<Case> cases = {
        // Row 0: raw 3, run of 3 more, deltas +1 -1 (skip), deltas +3 -3. Row 1: raw 15, deltas -1 0 -1,
        // raw 0, run of 2, raw 5. (libtiff stores no run that ends its row, so none does here.)
        {"ThunderScan", COMPRESSION_THUNDERSCAN, 4,
         {0xC3, 0x03, 0x40 | 1 << 4 | 3 << 2 | 2, 0x80 | 3 << 3 | 5, 0xCF, 0x40 | 3 << 4 | 0 << 2 | 3, 0xC0, 0x02, 0xC5},
         {3, 3, 3, 3, 4, 3, 6, 3, 15, 14, 14, 13, 0, 0, 0, 5}},
        {"NeXT", COMPRESSION_NEXT, 2, {0x00, 0x1B, 0xE4, 2 << 6 | 5, 1 << 6 | 3},
         {0, 1, 2, 3, 3, 2, 1, 0, 2, 2, 2, 2, 2, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Image expected{8, 2, {}};
        for (uint8_t level : c.levels) {
            const auto grey = static_cast<uint8_t>(level * 255 / ((1 << c.bits) - 1));
            expected.rgba.insert(expected.rgba.end(), {grey, grey, grey, 255});
        }
        TiffFile file{.width = 8, .height = 2, .bits = c.bits, .compression = c.compression, .strips = {c.codes}};
        const fs::path path = put(dir, "runs.tif", file.bytes());
        const auto decoded = support::expect_tiff(path);
        support::expect_matches(decoded.image, expected);
        support::expect_matches(expected, support::by_tifftopnm(path));
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
    }
}


// Small files of the new routes: the direct one's new samples and compressions, and each of the RGBA
// interface's conversions.
std::vector<std::pair<std::string, std::vector<uint8_t>>> small_variants(const support::TempDir& dir)
{
    const fs::path source = plain_source(dir, {.width = 7, .height = 5, .alpha = SourceAlpha::binary});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const char* codec : {"lzma", "zstd", "webp"})
        files.emplace_back(codec, support::read_bytes(support::tiffcp(dir, source, {"-c", codec})));
    files.emplace_back("float", support::read_bytes(support::convert(
                                    dir, source, {"-depth", "32", "-compress", "zip", "-define", "quantum:format=floating-point"})));
    files.emplace_back("lab", support::read_bytes(support::convert(dir, source, {"-alpha", "off", "-colorspace", "Lab"})));
    files.emplace_back("signed", TiffFile{.width = 4, .height = 2, .bits = 16, .sample_format = SAMPLEFORMAT_INT,
                                          .strips = {std::vector<uint8_t>(16, 0x9C)}}
                                     .bytes());
    files.emplace_back("thunderscan", TiffFile{.width = 8, .height = 2, .bits = 4, .compression = COMPRESSION_THUNDERSCAN,
                                               .strips = {{0xC3, 0x07, 0xCF, 0x40 | 3 << 4 | 3 << 2 | 3, 0x04}}}
                                          .bytes());
    files.emplace_back("pixarlog", TiffFile{.width = 8, .height = 4, .compression = COMPRESSION_PIXARLOG,
                                            .strips = {std::vector<uint8_t>(32, 0x60)}, .raw = false}
                                       .bytes());
    const std::vector<float> xyz(4 * 2 * 3, 0.5f);
    files.emplace_back("logluv", TiffFile{.width = 4, .height = 2, .bits = 32, .samples = 3,
                                          .photometric = PHOTOMETRIC_LOGLUV, .compression = COMPRESSION_SGILOG,
                                          .sample_format = SAMPLEFORMAT_IEEEFP, .strips = {support::ordered_bytes(xyz)},
                                          .raw = false, .sgilog_data_format = SGILOGDATAFMT_FLOAT}
                                     .bytes());
    const fs::path ppm = dir / "small.ppm";
    support::make_with({"/usr/bin/convert", source.string(), "-alpha", "off", ppm.string()});
    const auto stream = support::run({"cjpeg", "-quality", "60", ppm.string()});
    files.emplace_back("ojpeg", TiffFile{.width = 7, .height = 5, .samples = 3, .photometric = PHOTOMETRIC_YCBCR,
                                         .compression = COMPRESSION_OJPEG, .subsampling = {2, 2}, .strips = {stream.out}}
                                    .bytes());
    return files;
}

TEST(TiffReaderMalformed, SweepOverTheNewRoutes)
{
    support::TempDir dir;
    for (const auto& [name, bytes] : small_variants(dir)) {
        SCOPED_TRACE(name);
        ASSERT_EQ(support::decode_bytes(bytes).error, Error::none);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

// The store is the one counted allocation of either route (libtiff takes no allocator of ours); failing it
// is no_memory.
TEST(TiffReaderMemory, EveryCountedAllocationThatFailsIsNoMemory)
{
    support::TempDir dir;
    for (const auto& [name, bytes] : small_variants(dir)) {
        SCOPED_TRACE(name);
        const auto sweep = support::sweep_allocation_faults(bytes);
        EXPECT_EQ(sweep.fault, "");
        EXPECT_EQ(sweep.allocations, 1u);
    }
}

// Pictures of many strips or tiles, whose blocks go to every core the process may use: the same pixels
// as on one core, for each layout and compression, and a broken block is corrupt either way.
TEST(TiffReaderParallel, EveryCoreGivesThePixelsOfOne)
{
    support::TempDir dir;
    const fs::path source =
        plain_source(dir, {.width = 700, .height = 500, .alpha = SourceAlpha::gradient, .wide = false});
    const fs::path wide = plain_source(dir, {.width = 600, .height = 400, .wide = true});
    const std::vector<std::vector<std::string>> copies = {
        {"-c", "lzw", "-r", "16"},          {"-c", "zip", "-r", "7"},         {"-c", "none", "-r", "3"},
        {"-c", "lzw", "-t", "-w", "64", "-l", "32"}, {"-c", "zip", "-p", "separate", "-r", "32"},
        {"-c", "jpeg", "-r", "16"},         {"-c", "zstd", "-r", "64"},       {"-c", "packbits", "-r", "10"},
    };
    for (const auto& options : copies) {
        for (const fs::path& from : {source, wide}) {
            if (from == wide && (options[1] == "jpeg" || (options.size() > 3 && options[3] == "separate")))
                continue;
            std::string name = from == wide ? "16-bit" : "8-bit";
            for (const auto& option : options)
                name += " " + option;
            SCOPED_TRACE(name);
            const auto bytes = support::read_bytes(support::tiffcp(dir, from, options));
            const auto parallel = support::decode_bytes(bytes);
            ASSERT_EQ(parallel.error, Error::none);
            const auto serial = support::on_one_core([&] { return support::decode_bytes(bytes); });
            ASSERT_EQ(serial.error, Error::none);
            EXPECT_TRUE(parallel.image == serial.image) << support::first_difference(parallel.image, serial.image);
            // Noise over the middle of the file: some block in it cannot be decoded.
            if (options[1] == "lzw" || options[1] == "zip") {
                auto broken = bytes;
                std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(broken.size() / 2), 64, uint8_t{0xFF});
                EXPECT_EQ(support::decode_bytes(broken).error, Error::corrupt);
                EXPECT_EQ(support::on_one_core([&] { return support::decode_bytes(broken); }).error, Error::corrupt);
            }
        }
    }
}

}  // namespace

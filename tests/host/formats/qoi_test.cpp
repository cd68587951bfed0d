#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/formats.h"
#include "store/picture.h"
#include "support/converted.h"
#include "support/qoi_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using support::QoiFile;

// Flat bands longer than a run can carry, gradients for the small changes, and a few colours that come
// back for the index; with an alpha ramp when `alpha`.
fs::path write_source(const support::TempDir& dir, bool alpha)
{
    const fs::path png = dir / (alpha ? "rgba.png" : "rgb.png");
    std::vector<std::string> argv{"/usr/bin/convert",
                                  "-size",
                                  "150x41",
                                  "-seed",
                                  "7",
                                  "plasma:fractal",
                                  "-fill",
                                  "red",
                                  "-draw",
                                  "rectangle 0,0,149,9",
                                  "-fill",
                                  "blue",
                                  "-draw",
                                  "rectangle 0,30,149,31"};
    if (alpha)
        argv.insert(argv.end(), {"-alpha", "set", "-channel", "A", "-fx", "i%3==0 ? 0 : i/w", "+channel"});
    argv.push_back(png.string());
    const auto made = support::run(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return png;
}

TEST(QoiReaderConverted, FfmpegFilesMatchFfmpeg)
{
    support::TempDir dir;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        const support::ConvertedCase c = {alpha ? "rgba" : "rgb",
                                          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                           write_source(dir, alpha).string(), "-pix_fmt", alpha ? "rgba" : "rgb24",
                                           "-c:v", "qoi"},
                                          host::Picture::Layout::argb,
                                          static_cast<uint8_t>(alpha ? 32 : 24),
                                          alpha ? host::Masking::alpha : host::Masking::none};
        const fs::path qoi = support::write_converted(dir, c, "qoi");
        ASSERT_TRUE(fs::exists(qoi));
        EXPECT_EQ(support::read_bytes(qoi)[12], alpha ? 4 : 3);
        // ffmpeg's own QOI decoder; a file it takes as RGB comes out opaque.
        support::expect_converted(qoi, c, "QOI", support::reference_ffmpeg(qoi, 150, 41));
        EXPECT_EQ(support::decode_file(qoi).picture.alpha, alpha);
    }
}

// Twelve pixels through every op, with changes that wrap. The index entry of (10, 20, 30, 40) is
// (30 + 100 + 210 + 440) % 64 = 12; with the alpha left out of the hash it would be another.
const std::vector<uint8_t> EVERY_OP = {
    0xC1,                    // run of 2 of the starting pixel:     0, 0, 0, 255
    0xFF, 10,   20, 30, 40,  // RGBA:                               10, 20, 30, 40
    0x4E,                    // DIFF -2, +1, 0:                     8, 21, 30, 40
    0xBF, 0x0F,              // LUMA green +31, red -8, blue +7:    31, 52, 68, 40
    0xFE, 250,  1,  2,       // RGB, alpha kept:                    250, 1, 2, 40
    0x73,                    // DIFF +1, -2, +1 (green wraps):      251, 255, 3, 40
    0x80, 0x80,              // LUMA green -32, red 0, blue -8:     219, 223, 219, 40
    0x0C,                    // INDEX 12:                           10, 20, 30, 40
    0xC2,                    // run of 3:                           10, 20, 30, 40
};

std::vector<uint8_t> every_op_rgba(bool alpha)
{
    const uint8_t a = alpha ? 40 : 255;
    return {0,   0,   0, 255, 0,   0,   0,   255, 10, 20, 30, a, 8,  21, 30, a, 31, 52, 68, a, 250, 1,  2,  a,
            251, 255, 3, a,   219, 223, 219, a,   10, 20, 30, a, 10, 20, 30, a, 10, 20, 30, a, 10,  20, 30, a};
}

TEST(QoiReaderOps, EveryOpByHand)
{
    for (const uint8_t channels : {uint8_t{4}, uint8_t{3}}) {
        for (const uint8_t colorspace : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, colorspace " + std::to_string(colorspace));
            const auto decoded = support::decode_bytes(QoiFile{4, 3, channels, colorspace, EVERY_OP}.bytes());
            ASSERT_EQ(decoded.error, Error::none);
            // With three channels the alpha the stream decodes still steers the index, but is not shown.
            EXPECT_EQ(decoded.picture.alpha, channels == 4);
            EXPECT_EQ(decoded.picture.depth, channels == 4 ? 32 : 24);
            EXPECT_EQ(decoded.image.rgba, every_op_rgba(channels == 4));
        }
    }
}

TEST(QoiReaderErrors, BrokenAndUnsupportedFiles)
{
    auto with = [](auto change) {
        QoiFile file{4, 3, 4, 0, EVERY_OP};
        change(file);
        return file.bytes();
    };
    auto cut = [](std::vector<uint8_t> bytes, size_t count) {
        bytes.resize(bytes.size() - count);
        return bytes;
    };
    const QoiFile good{4, 3, 4, 0, EVERY_OP};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Error expected;
    };
    const std::vector<Case> cases = {
        {"two channels", with([](QoiFile& f) { f.channels = 2; }), Error::corrupt},
        {"five channels", with([](QoiFile& f) { f.channels = 5; }), Error::corrupt},
        {"colorspace 2", with([](QoiFile& f) { f.colorspace = 2; }), Error::corrupt},
        {"zero width", with([](QoiFile& f) { f.width = 0; }), Error::unsupported},
        {"zero height", with([](QoiFile& f) { f.height = 0; }), Error::unsupported},
        {"a run past the last pixel", with([](QoiFile& f) { f.ops.back() = 0xC3; }), Error::corrupt},
        {"an op after the last pixel", with([](QoiFile& f) { f.ops.push_back(0x0C); }), Error::corrupt},
        {"pixels missing", with([](QoiFile& f) { f.ops.pop_back(); }), Error::corrupt},
        {"no end marker", with([](QoiFile& f) { f.end_marker = false; }), Error::corrupt},
        {"the end marker's last byte wrong", with([](QoiFile& f) {
             f.ops.insert(f.ops.end(), {0, 0, 0, 0, 0, 0, 0, 2});
             f.end_marker = false;
         }),
         Error::corrupt},
        {"the end marker cut short", cut(good.bytes(), 1), Error::corrupt},
        {"a header cut short", cut(good.bytes(), good.bytes().size() - 13), Error::corrupt},
        {"an RGBA op that runs into the end marker", QoiFile{1, 1, 4, 0, {0xFF, 1, 2}}.bytes(), Error::corrupt},
        {"a LUMA op that runs into the end marker", QoiFile{1, 1, 4, 0, {0xBF}}.bytes(), Error::corrupt},
        // The end marker counts among the bytes that may carry pixels: 4 runs and the marker, 12 bytes.
        {"more pixels than 62 a byte", QoiFile{62 * 12 + 1, 1, 4, 0, {0xFD, 0xFD, 0xFD, 0xFD}}.bytes(),
         Error::too_large},
        // A file that lost its end marker is cut short, however few bytes it has left.
        {"1 x 1 without its end marker", QoiFile{1, 1, 4, 0, {0xFE, 1, 2, 3}, false}.bytes(), Error::corrupt},
        {"1 x 1 without its end marker or its op", QoiFile{1, 1, 4, 0, {0xFE}, false}.bytes(), Error::corrupt},
        {"70000 wide", QoiFile{70000, 1, 4, 0, std::vector<uint8_t>(2000, 0xFD)}.bytes(), Error::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = support::decode_bytes(c.bytes);
        EXPECT_STREQ(decoded.format, "QOI");
        EXPECT_EQ(decoded.error, c.expected);
    }
    // Exactly 62 a byte fits; bytes after the end marker are not looked at.
    auto four_runs = QoiFile{62 * 4, 1, 4, 0, {0xFD, 0xFD, 0xFD, 0xFD}}.bytes();
    EXPECT_EQ(support::decode_bytes(four_runs).error, Error::none);
    four_runs.insert(four_runs.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(support::decode_bytes(four_runs).error, Error::none);
    EXPECT_EQ(support::decode_bytes(good.bytes(), host::Limits{11}).error, Error::too_large);
}

TEST(QoiReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path qoi = dir / "small.qoi";
    const auto made = support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=7x5,format=rgba", "-frames:v", "1", "-c:v", "qoi", qoi.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const auto& bytes : {support::read_bytes(qoi), QoiFile{4, 3, 4, 0, EVERY_OP}.bytes()})
        EXPECT_EQ(support::sweep_malformed(bytes), "");
}

}  // namespace

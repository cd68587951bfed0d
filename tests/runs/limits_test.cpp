// The framework's limits: pictures past the cap, and bombs, are refused before their pixels cost anything.
#include <gtest/gtest.h>

#include "support/bombs.h"
#include "support/jxl_writer.h"
#include "support/pcx_writer.h"
#include "support/qoi_writer.h"
#include "support/support.h"
#include "support/tga_writer.h"

namespace {

support::CommandResult kalvory_on(const std::filesystem::path& file, const std::vector<std::string>& environment = {})
{
    return support::run({support::kalvory_binary().string(), file.string()}, environment);
}

// A codestream in the container as cjxl writes it: the signature box, ftyp, then jxlc.
std::vector<uint8_t> jxl_container(const std::vector<uint8_t>& codestream)
{
    std::vector<uint8_t> out = {0,   0,   0,   12,  'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0,   0,   0,   20,
                                'f', 't', 'y', 'p', 'j', 'x', 'l', ' ', 0,    0,    0,    0,    'j', 'x', 'l', ' '};
    const size_t size = codestream.size() + 8;
    out.insert(out.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 'j', 'x', 'l', 'c'});
    out.insert(out.end(), codestream.begin(), codestream.end());
    return out;
}

}  // namespace

// A bomb of every format: a header that claims far more than its small file can carry. Each is refused as too
// large (or, for a GIF with no image, as no picture) on both paths, and nothing is taken for it beyond the file itself.
TEST(Limits, BombsAreRefusedAsTooLargeWithoutTheirMemory)
{
    support::TempDir scratch;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string code = "206";
    };
    const std::vector<Case> cases{
        {"bomb.png", support::png_bomb(65535, 65535)},
        {"wide.png", support::png_bomb(1u << 20, 1)},
        // Within the pixel cap, past what deflate can carry in the file.
        {"deep.png", support::png_bomb(16384, 16384)},
        {"bomb.iff", support::ilbm_bomb(65535, 65535)},
        {"tall.iff", support::ilbm_bomb(1, 65535)},
        {"within_the_cap.iff", support::ilbm_bomb(16000, 16000)},
        {"bomb.rgfx", support::rgfx_bomb(16000, 16000)},
        {"bomb.imag", support::cdi_imag_bomb(16000, 16000)},
        {"bomb.ppm", support::pnm_bomb("P6", 16000, 16000)},
        {"plain.pgm", support::pnm_bomb("P2", 16000, 16000)},
        {"plain.pbm", support::pnm_bomb("P1", 16000, 16000)},
        {"rle8.bmp", support::bmp_rle8_bomb(16384, 16384)},
        {"rle8-wide.bmp", support::bmp_rle8_bomb(65535, 4096)},
        {"rows.bmp", support::bmp_rows_bomb(16384, 16384)},
        {"rows-tall.bmp", support::bmp_rows_bomb(32, 65535)},
        {"bomb.qoi", support::qoi_bomb(16384, 16384)},
        {"bomb.tga", support::tga_bomb(16384, 16384)},
        {"grey-alpha.tga", support::tga_bomb(16384, 16384, 1024, 11, 16, 0x08)},
        {"bomb.pcx", support::pcx_bomb(16384, 16384)},
        // A screen with no image on it has no picture at all.
        {"no-image.gif", support::gif_bomb(16384, 16384, {}), "204"},
        {"dot.gif", support::gif_bomb(16384, 16384, {support::GifImage{}})},
        {"huge.jpg", support::jpeg_bomb(65000, 65000, true)},
        {"within-the-cap.jpg", support::jpeg_bomb(16000, 16000, false)},
        {"bomb.webp", support::webp_bomb(16383, 16383)},
        {"bomb.tif", support::tiff_bomb(16000, 16000)},
        {"huge.tif", support::tiff_bomb(65535, 65535)},
        // libtiff's RGBA interface converts old-style JPEG (6, YCbCr) and LogLuv (34676, 32845): bound the same.
        {"ojpeg.tif", support::tiff_bomb(16000, 16000, 6, 6)},
        {"logluv.tif", support::tiff_bomb(16000, 16000, 34676, 32845)},
        {"lzma.tif", support::tiff_bomb(16000, 16000, 34925, 2)},
        {"zstd.tif", support::tiff_bomb(16000, 16000, 50000, 2)},
        {"thunderscan.tif", support::tiff_bomb(16000, 16000, 32809, 2)},
        {"bomb.avif", support::avif_bomb(65000, 65000)},
        {"bomb.jxl", support::jxl_bomb(65000, 65000)},
        // In a container whose codestream box takes the 64-bit size, which the reader narrows first.
        {"large-box.jxl", support::jxl_with_large_box_sizes(jxl_container(support::jxl_bomb(65000, 65000)))},
    };
    // What the program costs on a file that loads nothing at all.
    support::write_bytes(scratch / "empty", std::vector<uint8_t>{});
    const long baseline = kalvory_on(scratch / "empty").max_rss_kib;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 8192u) << "a bomb is a small file";
        support::write_bytes(scratch / c.name, c.bytes);
        for (const std::string version : {"45", "42"}) {
            auto result = kalvory_on(scratch / c.name, {"KALVORY_CLASS_VERSION=" + version});
            EXPECT_EQ(result.status, 10);
            EXPECT_NE(result.text().find(": no picture, error " + c.code), std::string::npos) << result.text();
            // The file is read whole, and nothing more is taken for a picture that is refused.
            EXPECT_LT(result.max_rss_kib, baseline + static_cast<long>(c.bytes.size() / 1024) + 2048);
        }
    }
}

TEST(Limits, TheCapCanBeLoweredNotRaised)
{
    const auto sample = support::source_dir() / "samples" / "kalvory.iff";  // 320 x 200 = 64000 pixels
    struct Case {
        std::string setting;
        int status;
        std::string needle;
    };
    for (const Case& c : {Case{"KALVORY_MAX_PIXELS=64000", 0, "pixels: 256000 bytes"},
                          Case{"KALVORY_MAX_PIXELS=63999", 10, "no picture, error 206"},
                          Case{"KALVORY_MAX_PIXELS=268435457", 20, ""}, Case{"KALVORY_MAX_PIXELS=0", 20, ""},
                          Case{"KALVORY_MAX_PIXELS=lots", 20, ""}, Case{"KALVORY_CLASS_VERSION=65536", 20, ""}}) {
        SCOPED_TRACE(c.setting);
        auto result = kalvory_on(sample, {c.setting});
        EXPECT_EQ(result.status, c.status) << result.text() << result.err;
        if (c.needle.empty())
            EXPECT_NE(result.err.find("must be a whole number"), std::string::npos) << result.err;
        else
            EXPECT_NE(result.text().find(c.needle), std::string::npos) << result.text();
    }
}

// Input that is not a regular file has no size to check first: it is cut where no picture the limits
// allow could still be coming (16 bytes a pixel and a MiB), and what it costs stays within the cut, never a
// copy of it grown by doubling.
TEST(Limits, AStreamIsCutWhereNoAllowedPictureCouldStillBeComing)
{
    support::TempDir scratch;
    support::write_bytes(scratch / "empty", std::vector<uint8_t>{});
    const long baseline = kalvory_on(scratch / "empty").max_rss_kib;
    constexpr long cut_kib = (1048576L * 16 + (1L << 20)) / 1024;
    const auto endless = kalvory_on("/dev/zero", {"KALVORY_MAX_PIXELS=1048576"});
    EXPECT_EQ(endless.status, 10);
    EXPECT_NE(endless.text().find("/dev/zero: no picture, error 206"), std::string::npos) << endless.text();
    EXPECT_LT(endless.max_rss_kib, baseline + cut_kib + 2048);

    // A picture through a pipe loads as the same picture from its file.
    const auto sample = support::source_dir() / "samples" / "kalvory.iff";
    const auto from_file = kalvory_on(sample);
    const auto piped = support::run(
        {"/bin/sh", "-c", "cat \"$0\" | \"$1\" /dev/stdin", sample.string(), support::kalvory_binary().string()});
    ASSERT_EQ(piped.status, 0) << piped.text();
    const std::string text = from_file.text();
    EXPECT_EQ(piped.text().substr(piped.text().find("pixels:")), text.substr(text.find("pixels:")));
}

// An animation's first frame is drawn onto the store itself: a canvas that one lossless frame of a few
// bytes covers costs the store and what the frame's codec needs, one canvas more, and not the two canvases
// of an animation decoder besides.
TEST(Limits, AnAnimationsFirstFrameCostsOneCanvasBeyondTheStore)
{
    support::TempDir scratch;
    support::write_bytes(scratch / "empty", std::vector<uint8_t>{});
    const long baseline = kalvory_on(scratch / "empty").max_rss_kib;
    constexpr uint32_t side = 4096;
    support::write_bytes(scratch / "canvas.webp", support::webp_animation_bomb(side, side));
    const auto result = kalvory_on(scratch / "canvas.webp");
    ASSERT_EQ(result.status, 0) << result.text();
    const long raster_kib = long{side} * side * 4 / 1024;
    EXPECT_NE(result.text().find("pixels: " + std::to_string(raster_kib * 1024) + " bytes"), std::string::npos);
    EXPECT_LT(result.max_rss_kib - baseline, raster_kib * 22 / 10);
}

// The framework's limits: pictures past the cap, and bombs, are refused before their pixels cost anything.
#include <gtest/gtest.h>

#include "support/bombs.h"
#include "support/pcx_writer.h"
#include "support/qoi_writer.h"
#include "support/support.h"
#include "support/tga_writer.h"

namespace {

support::CommandResult kalvory_on(const std::filesystem::path& file, const std::vector<std::string>& environment = {})
{
    return support::run({support::kalvory_binary().string(), file.string()}, environment);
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
        {"bomb.ppm", support::pnm_bomb("P6", 16000, 16000)},
        {"plain.pgm", support::pnm_bomb("P2", 16000, 16000)},
        {"plain.pbm", support::pnm_bomb("P1", 16000, 16000)},
        {"rle8.bmp", support::bmp_rle8_bomb(16384, 16384)},
        {"rle8-wide.bmp", support::bmp_rle8_bomb(65535, 4096)},
        {"rows.bmp", support::bmp_rows_bomb(16384, 16384)},
        {"rows-tall.bmp", support::bmp_rows_bomb(32, 65535)},
        {"bomb.qoi", support::qoi_bomb(16384, 16384)},
        {"bomb.tga", support::tga_bomb(16384, 16384)},
        {"bomb.pcx", support::pcx_bomb(16384, 16384)},
        // A screen with no image on it has no picture at all.
        {"no-image.gif", support::gif_bomb(16384, 16384, {}), "204"},
        {"dot.gif", support::gif_bomb(16384, 16384, {support::GifImage{}})},
        {"huge.jpg", support::jpeg_bomb(65000, 65000, true)},
        {"within-the-cap.jpg", support::jpeg_bomb(16000, 16000, false)},
        {"bomb.webp", support::webp_bomb(16383, 16383)},
        {"bomb.tif", support::tiff_bomb(16000, 16000)},
        {"huge.tif", support::tiff_bomb(65535, 65535)},
        {"bomb.avif", support::avif_bomb(65000, 65000)},
        {"bomb.jxl", support::jxl_bomb(65000, 65000)},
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

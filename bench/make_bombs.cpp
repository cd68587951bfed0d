// Writes the decompression bombs that the benchmark times kalvory refusing, one for every format that
// decodes pixels: tiny files whose headers claim far more than they can carry. bomb.png and bomb.iff claim
// 65535 x 65535, past the pixel cap; the others claim 16000 x 16000, within the cap, so that what refuses
// them is the bound of the file's size. AVIF and JPEG XL have no such bound (a few bytes can code a flat
// picture of any size), so theirs claim 65000 x 65000 and meet the cap. They are the test suite's bombs,
// from the same writers; the tool prints each file's name as it writes it.
//   make_bombs <folder>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/bombs.h"
#include "support/iff_beyond_writer.h"
#include "support/iff_forms_writer.h"
#include "support/pcx_writer.h"
#include "support/qoi_writer.h"
#include "support/tga_writer.h"

namespace {

namespace w = support::iff_writer;

// The claimed sides of the bombs within the cap.
constexpr uint32_t SIDE = 16000;
constexpr uint32_t PAST_THE_CAP = 65000;

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

// FORM RGB8 of 25 planes (RGB8's own count), compressed, with a BODY of a few hundred longest runs: a
// 32-bit word, then a zero byte and a 16-bit count of 65535.
std::vector<uint8_t> rgb8_bomb(uint32_t width, uint32_t height)
{
    constexpr uint32_t RGB8_PLANES = 25;
    constexpr uint8_t RGBN_COMPRESSION = 4;
    std::vector<uint8_t> body;
    for (int run = 0; run < 256; run++) {
        w::put32(body, 0xFF000000);
        body.insert(body.end(), {0x00, 0xFF, 0xFF});
    }
    return w::form("RGB8", {w::bmhd(width, height, RGB8_PLANES, 0, RGBN_COMPRESSION), w::camg(), {"BODY", body}});
}

// FORM DEEP of 8-bit red, green and blue, run-length coded, with a DBOD of a few hundred runs of 128 pixels.
std::vector<uint8_t> deep_bomb(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> dbod;
    for (int run = 0; run < 256; run++)
        dbod.insert(dbod.end(), {0x81, 0x00, 0x00, 0x00});
    const std::vector<w::Element> rgb = {{w::deep::RED, 8}, {w::deep::GREEN, 8}, {w::deep::BLUE, 8}};
    return w::form("DEEP", {w::dgbl(width, height, w::deep::RUN_LENGTH), w::dpel(rgb), {"DBOD", dbod}});
}

// A Maya IFF whose header claims width x height over the packed tiles of a 64 x 64 RGBA picture.
std::vector<uint8_t> maya_bomb(uint32_t width, uint32_t height)
{
    support::MayaPicture picture;
    picture.width = 64;
    picture.height = 64;
    picture.samples.assign(size_t{64} * 64 * 4, 0);
    picture.alpha = true;
    picture.rle = true;
    support::MayaFile file = support::maya_file(picture);
    file.width = width;
    file.height = height;
    return file.bytes_of();
}

}  // namespace

int main(int argc, char** argv)
{
    // Not a bomb but a picture at the cap: an animated WebP of a 16384 x 16384 canvas in a few bytes, which
    // loads, to show what its first frame costs (see bench/README.md).
    if (argc == 3 && std::string(argv[1]) == "--animation") {
        if (!write(argv[2], support::webp_animation_bomb(16384, 16384))) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bombs <folder> | make_bombs --animation <file.webp>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> bombs{
        {"bomb.png", support::png_bomb(65535, 65535)},
        {"bomb.iff", support::ilbm_bomb(65535, 65535)},
        {"bomb-within-the-cap.png", support::png_bomb(SIDE, SIDE)},
        {"bomb-within-the-cap.iff", support::ilbm_bomb(SIDE, SIDE)},
        {"bomb-rgb8.iff", rgb8_bomb(SIDE, SIDE)},
        {"bomb-deep.iff", deep_bomb(SIDE, SIDE)},
        {"bomb-maya.iff", maya_bomb(SIDE, SIDE)},
        {"bomb-rgfx.iff", support::rgfx_bomb(SIDE, SIDE)},
        {"bomb-cdi.iff", support::cdi_imag_bomb(SIDE, SIDE)},
        {"bomb.ppm", support::pnm_bomb("P6", SIDE, SIDE)},
        {"bomb.bmp", support::bmp_rle8_bomb(SIDE, SIDE)},
        {"bomb.gif", support::gif_bomb(SIDE, SIDE, {support::GifImage{}})},
        {"bomb.jpg", support::jpeg_bomb(SIDE, SIDE, false)},
        {"bomb.webp", support::webp_bomb(SIDE, SIDE)},
        {"bomb.tif", support::tiff_bomb(SIDE, SIDE)},
        {"bomb.avif", support::avif_bomb(PAST_THE_CAP, PAST_THE_CAP)},
        {"bomb.jxl", support::jxl_bomb(PAST_THE_CAP, PAST_THE_CAP)},
        {"bomb.tga", support::tga_bomb(SIDE, SIDE)},
        {"bomb.pcx", support::pcx_bomb(SIDE, SIDE)},
        {"bomb.qoi", support::qoi_bomb(SIDE, SIDE)},
    };
    for (const auto& [name, bytes] : bombs) {
        if (!write(folder + "/" + name, bytes)) {
            std::perror((folder + "/" + name).c_str());
            return 1;
        }
        std::printf("%s\n", name.c_str());
    }
    return 0;
}

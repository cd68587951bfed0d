// Writes the TIFF seeds that no converter writes, through libtiff itself: ThunderScan and NeXT codes, PixarLog,
// signed and floating-point samples, a palette with alpha, raw subsampled YCbCr, LogLuv, and old-style
// JPEG around the stream given as the first argument. make-seeds builds and runs it in the seeds folder.
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/tiff_writer.h"

using support::TiffFile;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint16_t> map(3 * 256, 0);
    for (uint32_t i = 0; i < 256; i++)
        map[i] = static_cast<uint16_t>(i * 257), map[512 + i] = static_cast<uint16_t>(65535 - i * 257);
    std::vector<uint8_t> ycbcr;
    for (uint8_t i = 0; i < 8 * 4; i++)
        ycbcr.insert(ycbcr.end(), {static_cast<uint8_t>(i * 8), static_cast<uint8_t>(i * 8 + 4), 100, 160});
    const std::vector<float> xyz = {0.2f, 0.3f, 0.1f, 0.9f, 1.0f, 1.1f, 0.5f, 0.5f, 0.5f, 0, 0, 0};
    const std::vector<std::pair<const char*, TiffFile>> files = {
        {"thunderscan.tif", {.width = 8, .height = 2, .bits = 4, .compression = COMPRESSION_THUNDERSCAN,
                             .strips = {{0xC3, 0x03, 0x40 | 1 << 4 | 3 << 2 | 2, 0x80 | 3 << 3 | 5, 0xCF, 0x40, 0xC0, 0x02, 0xC5}}}},
        {"next.tif", {.width = 8, .height = 2, .bits = 2, .compression = COMPRESSION_NEXT,
                      .strips = {{0x00, 0x1B, 0xE4, 2 << 6 | 5, 1 << 6 | 3}}}},
        {"signed16.tif", {.width = 4, .height = 2, .bits = 16, .sample_format = SAMPLEFORMAT_INT,
                          .strips = {support::ordered_bytes(std::vector<int16_t>{-32768, -1, 0, 32767, 5, -5, 900, -900})}}},
        {"float32.tif", {.width = 4, .height = 1, .bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP,
                         .strips = {support::ordered_bytes(std::vector<float>{-1, 0.25f, 0.75f, 2})}}},
        {"palette-alpha.tif", {.width = 4, .height = 1, .samples = 2, .photometric = PHOTOMETRIC_PALETTE,
                               .extra_samples = {EXTRASAMPLE_UNASSALPHA}, .colour_map = map,
                               .strips = {{0, 255, 80, 128, 160, 0, 255, 40}}}},
        {"ycbcr21.tif", {.width = 16, .height = 4, .samples = 3, .photometric = PHOTOMETRIC_YCBCR,
                         .subsampling = {2, 1}, .strips = {ycbcr}}},
        {"logluv.tif", {.width = 4, .height = 1, .bits = 32, .samples = 3, .photometric = PHOTOMETRIC_LOGLUV,
                        .compression = COMPRESSION_SGILOG, .sample_format = SAMPLEFORMAT_IEEEFP,
                        .strips = {support::ordered_bytes(xyz)}, .raw = false, .sgilog_data_format = SGILOGDATAFMT_FLOAT}},
        {"pixarlog.tif", {.width = 8, .height = 4, .compression = COMPRESSION_PIXARLOG,
                          .strips = {{0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99, 108, 117, 126, 135, 144, 153, 162, 171,
                                      180, 189, 198, 207, 216, 225, 234, 243, 252, 7, 3, 1}},
                          .raw = false}},
        {"ojpeg.tif", {.width = 13, .height = 7, .samples = 3, .photometric = PHOTOMETRIC_YCBCR,
                       .compression = COMPRESSION_OJPEG, .subsampling = {2, 2}, .strips = {jpeg}}},
    };
    for (const auto& [name, file] : files) {
        if (!file.write(std::string("reader_tiff/") + name)) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}

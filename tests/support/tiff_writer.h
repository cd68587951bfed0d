// TIFF files written by libtiff itself, for variants that no converter writes: any sample format and
// width, colour tables of 16-bit indices, palettes with alpha, subsampled YCbCr stored raw, and strips
// handed in already coded (old-style JPEG, ThunderScan), or coded by libtiff's own encoders (SGI LogLuv).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace support {

struct TiffFile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = 1;  // min-is-black
    uint16_t compression = 1;  // none
    uint16_t sample_format = 1;
    bool big_endian = false;
    std::vector<uint16_t> extra_samples = {};
    std::vector<uint16_t> colour_map = {};  // red, green and blue entries, 2^bits each
    uint16_t subsampling[2] = {0, 0};       // YCbCr's, when not 0
    uint32_t rows_per_strip = 0;            // 0: one strip
    uint16_t orientation = 1;               // rows top to bottom, columns left to right
    // The strips' bytes as they go to the file when `raw`, or to libtiff's encoder otherwise.
    std::vector<std::vector<uint8_t>> strips = {};
    bool raw = true;
    int sgilog_data_format = -1;  // SGILOGDATAFMT_* for the LogLuv encoder's input, when not -1

    // Writes the file; false when libtiff refuses the fields or a strip.
    bool write(const std::filesystem::path& path) const;
    std::vector<uint8_t> bytes() const;
};

// Values as a file of that byte order stores them (raw strips); libtiff's encoders take this machine's.
template <typename T>
std::vector<uint8_t> ordered_bytes(const std::vector<T>& values, bool big_endian = false)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    const bool swap = big_endian != (std::endian::native == std::endian::big);
    for (size_t i = 0; i < values.size(); i++) {
        std::memcpy(out.data() + i * sizeof(T), &values[i], sizeof(T));
        if (swap)
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i * sizeof(T)),
                         out.begin() + static_cast<std::ptrdiff_t>((i + 1) * sizeof(T)));
    }
    return out;
}

}  // namespace support

// TGA files put together by hand from the format's header fields, for fixtures that no converter
// writes: other origins, colour maps with a first entry index, the TGA 2.0 footer and extension area,
// descriptors that leave the alpha out or claim more of it than a pixel holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct TgaFile {
    uint8_t image_type = 2;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixel_bits = 24;
    uint8_t descriptor = 0x20;  // top to bottom, no alpha
    std::vector<uint8_t> data;  // the image data as it goes in the file
    // A colour map of `map_entry_bits` entries, stored as given.
    uint16_t map_first = 0;
    uint16_t map_length = 0;
    uint8_t map_entry_bits = 0;
    std::vector<uint8_t> map;
    std::string id;
    // With a value: a TGA 2.0 footer and an extension area of this attributes type.
    std::optional<uint8_t> attributes_type;
    // Without an attributes type: a TGA 2.0 footer that leads to no extension area, as GIMP and Pillow
    // end their files.
    bool bare_footer = false;
    // With an extension area, as editors fill it: its author and software fields, and a developer area
    // of these bytes between the image data and the extension area.
    std::string author;
    std::string software;
    std::vector<uint8_t> developer_area;

    static void put16(std::vector<uint8_t>& out, uint32_t value)
    {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out{static_cast<uint8_t>(id.size()), static_cast<uint8_t>(map_length != 0 ? 1 : 0),
                                 image_type};
        put16(out, map_first);
        put16(out, map_length);
        out.push_back(map_entry_bits);
        for (int i = 0; i < 4; i++)
            out.push_back(0);  // x and y origin
        put16(out, width);
        put16(out, height);
        out.push_back(pixel_bits);
        out.push_back(descriptor);
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), data.begin(), data.end());
        if (!attributes_type && !bare_footer)
            return out;
        size_t extension = 0, developer = 0;
        if (attributes_type) {
            if (!developer_area.empty()) {
                developer = out.size();
                out.insert(out.end(), developer_area.begin(), developer_area.end());
            }
            extension = out.size();
            out.resize(extension + 495, 0);
            out[extension] = 495 & 0xFF;
            out[extension + 1] = 495 >> 8;
            std::copy(author.begin(), author.begin() + std::min<size_t>(author.size(), 40),
                      out.begin() + extension + 2);
            std::copy(software.begin(), software.begin() + std::min<size_t>(software.size(), 40),
                      out.begin() + extension + 426);
            out[extension + 494] = *attributes_type;
        }
        for (const size_t offset : {extension, developer})
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<uint8_t>(offset >> shift));
        const std::string signature = "TRUEVISION-XFILE.";
        out.insert(out.end(), signature.begin(), signature.end());
        out.push_back(0);
        return out;
    }
};

inline TgaFile tga_file(uint8_t image_type, uint16_t width, uint16_t height, uint8_t pixel_bits, uint8_t descriptor,
                        std::vector<uint8_t> data, uint16_t map_first = 0, uint16_t map_length = 0,
                        uint8_t map_entry_bits = 0, std::vector<uint8_t> map = {})
{
    TgaFile file;
    file.image_type = image_type;
    file.width = width;
    file.height = height;
    file.pixel_bits = pixel_bits;
    file.descriptor = descriptor;
    file.data = std::move(data);
    file.map_first = map_first;
    file.map_length = map_length;
    file.map_entry_bits = map_entry_bits;
    file.map = std::move(map);
    return file;
}

// An RLE file whose header claims width × height pixels, with `packets` runs of 128 black pixels: what a
// TGA bomb looks like. True colour of 24 bits, or another RLE type and depth.
inline std::vector<uint8_t> tga_bomb(uint16_t width, uint16_t height, size_t packets = 1024, uint8_t image_type = 10,
                                     uint8_t pixel_bits = 24, uint8_t descriptor = 0x20)
{
    TgaFile file = tga_file(image_type, width, height, pixel_bits, descriptor, {});
    for (size_t i = 0; i < packets; i++) {
        file.data.push_back(0xFF);
        file.data.insert(file.data.end(), (pixel_bits + 7u) / 8, 0);
    }
    return file.bytes();
}

}  // namespace support

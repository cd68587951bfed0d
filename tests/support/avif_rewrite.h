// AVIF files that avifenc cannot write, made by rewriting the boxes of one it wrote: a grid whose
// reference names its tiles in another order, or one tile in more than one cell (avifenc writes its iref
// in version 0, 16-bit item IDs, and one dimg reference, from the grid to its tiles in order); a sequence
// with a sound track; a property of a type no reader knows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

// The IDs of the grid's tiles, as its dimg reference lists them.
inline std::vector<uint16_t> avif_grid_tiles(const std::vector<uint8_t>& file)
{
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find("dimg");
    if (at == std::string::npos || at + 8 > file.size())
        throw std::runtime_error("no dimg reference");
    const size_t count = size_t{file[at + 6]} << 8 | file[at + 7];
    std::vector<uint16_t> tiles;
    for (size_t i = 0; i < count; i++)
        tiles.push_back(static_cast<uint16_t>(file[at + 8 + 2 * i] << 8 | file[at + 9 + 2 * i]));
    return tiles;
}

// The file with its grid's dimg reference naming `tiles` instead, as many as before.
inline std::vector<uint8_t> avif_with_grid_tiles(std::vector<uint8_t> file, const std::vector<uint16_t>& tiles)
{
    if (tiles.size() != avif_grid_tiles(file).size())
        throw std::runtime_error("a grid's reference keeps its count");
    const size_t at = std::string(file.begin(), file.end()).find("dimg") + 8;
    for (size_t i = 0; i < tiles.size(); i++) {
        file[at + 2 * i] = static_cast<uint8_t>(tiles[i] >> 8);
        file[at + 2 * i + 1] = static_cast<uint8_t>(tiles[i]);
    }
    return file;
}

namespace avif_detail {

inline uint32_t be32_at(const std::vector<uint8_t>& file, size_t at)
{
    return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
}

inline void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

inline std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& contents)
{
    std::vector<uint8_t> out;
    put_be(out, 8 + contents.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// A full box: version 0, `flags`, then the contents.
inline std::vector<uint8_t> full_box(const char* type, uint32_t flags, std::vector<uint8_t> contents)
{
    std::vector<uint8_t> head;
    put_be(head, flags, 4);
    contents.insert(contents.begin(), head.begin(), head.end());
    return box(type, contents);
}

inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A track of 48 kHz AAC sound with no samples, `bytes` long with a free box at its end.
inline std::vector<uint8_t> sound_track(size_t bytes)
{
    std::vector<uint8_t> tkhd(20, 0);  // creation, modification, track 9, reserved, duration
    tkhd[11] = 9;
    tkhd.resize(36, 0);       // reserved, layer, alternate group
    put_be(tkhd, 0x0100, 2);  // volume
    put_be(tkhd, 0, 2);
    for (uint32_t entry : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        put_be(tkhd, entry, 4);
    put_be(tkhd, 0, 8);  // width and height: none
    std::vector<uint8_t> mdhd(8, 0);
    put_be(mdhd, 48000, 4);
    put_be(mdhd, 0, 4);
    put_be(mdhd, 0x55C4, 2);  // undetermined language
    put_be(mdhd, 0, 2);
    std::vector<uint8_t> hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'s', 'o', 'u', 'n'});
    hdlr.resize(hdlr.size() + 12, 0);
    hdlr.insert(hdlr.end(), {'S', 'o', 'u', 'n', 'd', 0});
    std::vector<uint8_t> mp4a(6, 0);
    put_be(mp4a, 1, 2);  // data reference
    mp4a.resize(mp4a.size() + 8, 0);
    for (uint64_t field : {2, 16, 0, 0})  // channels, sample size, pre-defined, reserved
        put_be(mp4a, field, 2);
    put_be(mp4a, uint64_t{48000} << 16, 4);
    std::vector<uint8_t> one = {0, 0, 0, 1}, none = {0, 0, 0, 0}, no_sizes(8, 0);
    const auto stbl =
        box("stbl", joined({full_box("stsd", 0, joined({one, box("mp4a", mp4a)})), full_box("stts", 0, none),
                            full_box("stsc", 0, none), full_box("stsz", 0, no_sizes), full_box("stco", 0, none)}));
    const auto dinf = box("dinf", full_box("dref", 0, joined({one, full_box("url ", 1, {})})));
    const auto minf = box("minf", joined({full_box("smhd", 0, none), dinf, stbl}));
    const auto mdia = box("mdia", joined({full_box("mdhd", 0, mdhd), full_box("hdlr", 0, hdlr), minf}));
    const auto inner = joined({full_box("tkhd", 3, tkhd), mdia});
    if (bytes < inner.size() + 16)
        throw std::runtime_error("no room for a sound track");
    return box("trak", joined({inner, box("free", std::vector<uint8_t>(bytes - inner.size() - 16, 0))}));
}

}  // namespace avif_detail

// The file with its `from` property (colr, say) renamed `to`, a type no reader knows, and every association
// with it marked essential or not. avifenc writes ipma in version 0 with flags 0: 16-bit item IDs and
// one-byte associations, an essential bit and a 7-bit property number.
inline std::vector<uint8_t> avif_with_property_renamed(std::vector<uint8_t> file, const char* from, const char* to,
                                                       bool essential)
{
    const std::string bytes(file.begin(), file.end());
    const size_t ipco = bytes.find("ipco"), ipma = bytes.find("ipma");
    if (ipco == std::string::npos || ipma == std::string::npos || file[ipma + 4] != 0 || file[ipma + 7] != 0)
        throw std::runtime_error("no ipco and ipma as avifenc writes them");
    const size_t ipco_end = ipco - 4 + avif_detail::be32_at(file, ipco - 4);
    uint32_t number = 0;
    for (size_t at = ipco + 4, n = 1; at + 8 <= ipco_end; at += avif_detail::be32_at(file, at), n++)
        if (bytes.compare(at + 4, 4, from) == 0) {
            std::copy(to, to + 4, file.begin() + std::ptrdiff_t(at + 4));
            number = static_cast<uint32_t>(n);
        }
    if (number == 0)
        throw std::runtime_error("no such property");
    size_t at = ipma + 8;
    const uint32_t entries = avif_detail::be32_at(file, at);
    at += 4;
    for (uint32_t e = 0; e < entries; e++) {
        const size_t count = file[at + 2];
        for (size_t a = 0; a < count; a++) {
            uint8_t& association = file[at + 3 + a];
            if ((association & 0x7F) == number)
                association = static_cast<uint8_t>((association & 0x7F) | (essential ? 0x80 : 0));
        }
        at += 3 + count;
    }
    return file;
}

// The sequence that avifenc wrote, with its alpha track (which avifenc writes even for opaque pictures)
// replaced by a sound track of the same size, so that no offset in the file moves.
inline std::vector<uint8_t> avif_with_sound_track(std::vector<uint8_t> file)
{
    const std::string bytes(file.begin(), file.end());
    const size_t alpha = bytes.find("auxv");
    const size_t track = alpha == std::string::npos ? std::string::npos : bytes.rfind("trak", alpha);
    if (track == std::string::npos || track < 4)
        throw std::runtime_error("no alpha track");
    const size_t at = track - 4;
    const size_t length =
        size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
    const auto sound = avif_detail::sound_track(length);
    std::copy(sound.begin(), sound.end(), file.begin() + std::ptrdiff_t(at));
    return file;
}

}  // namespace support

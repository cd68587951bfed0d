// IFF pictures built field by field from their formats' definitions (Maya IFF, RGFX, CD-i IMAG, and bare
// groups for the rest): for the fixtures that no installed converter writes, and broken ones named after
// their fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// An IFF chunk: its id and data. The writers pad each to its group's alignment.
struct IffChunk {
    std::string id;
    std::vector<uint8_t> data;
};

void put_be16(std::vector<uint8_t>& out, uint32_t value);
void put_be32(std::vector<uint8_t>& out, uint32_t value);

// A group of chunks: `id` (FORM, FOR4, CAT4...), its type and its chunks, each padded to `alignment`.
std::vector<uint8_t> iff_group(const std::string& id, const std::string& type, const std::vector<IffChunk>& chunks,
                               size_t alignment);

// ---- Maya IFF ----

// A Maya picture from samples given top row first, four a pixel (R, G, B, A; A is left out of the file
// without `alpha`), each 0..255 or, with `sixteen`, 0..65535. Tiles of `tile` pixels square are laid from
// the bottom left, as Maya lays them, each packed when `rle`.
struct MayaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;
    bool alpha = false;
    bool sixteen = false;
    bool rle = false;
    uint32_t tile = 64;
    bool zbuffer = false;  // a ZBUF chunk after each tile's colours
};

// A tile's chunk data: its corners, then its pixels as the header says, raw or packed.
struct MayaTile {
    uint16_t x1, y1, x2, y2;
    std::vector<uint8_t> pixels;
};

// The tiles of a picture, in the order Maya writes them.
std::vector<MayaTile> maya_tiles(const MayaPicture& picture);

// A whole file; what a broken file gets wrong is given by the fields after `tiles`.
struct MayaFile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t flags = 1;  // 1 RGB, 2 alpha, 4 z-buffer
    uint16_t bytes = 0;  // 0: 8-bit channels, 1: 16-bit
    uint32_t compression = 0;
    std::vector<MayaTile> tiles;
    std::optional<uint16_t> tile_count = std::nullopt;  // the number of tiles
    bool zbuffer = false;
    bool in_cat = false;  // the FOR4 CIMG inside a CAT4

    std::vector<uint8_t> bytes_of() const;
};

MayaFile maya_file(const MayaPicture& picture);

// ---- Texts' worked examples ----

// Bytes written as hex pairs, any space between them, with "(00 x N)" for N bytes of 00.
std::vector<uint8_t> from_hex(std::string_view text);

// ---- RGFX ----

// An RGFX file: the header's fields, the stored rows (deflated by the writer when `compression` is 2) and
// the RCOL chunk's bytes (none when empty).
struct RgfxPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitmap_type = 0;  // the kind and the alpha flags
    uint32_t bytes_per_line = 0;
    uint32_t compression = 0;
    std::vector<uint8_t> rows = {};
    std::vector<uint8_t> rcol = {};
    // The RDIP and RFLG chunks added after the FORM's size was counted, as the format's own tools do.
    bool sized_short = false;
};
std::vector<uint8_t> rgfx_file(const RgfxPicture& picture);
// RCOL: the switch, the transparent index, the colours (R, G, B each), the rest of the 256 entries zero.
std::vector<uint8_t> rgfx_rcol(bool transparency, uint32_t index, const std::vector<uint8_t>& colours);

// ---- CD-i IMAG ----

// An IMAG file: IHDR's fields, a PLTE for each of `palettes` (its first entry and its colours, R, G, B
// each), IDAT as given, and YUVS (none when empty) after IDAT.
struct ImagPalette {
    uint16_t offset = 0;
    std::vector<uint8_t> colours = {};
};
struct ImagPicture {
    uint16_t width = 0;
    uint16_t line_size = 0;
    uint16_t height = 0;
    uint16_t model = 0;
    uint16_t depth = 0;
    uint8_t yuv_kind = 0;
    std::array<uint8_t, 3> start = {16, 128, 128};
    std::vector<ImagPalette> palettes = {};
    std::vector<uint8_t> idat = {};
    std::vector<uint8_t> yuvs = {};
};
std::vector<uint8_t> imag_file(const ImagPicture& picture);

}  // namespace support

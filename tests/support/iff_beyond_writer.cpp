#include "support/iff_beyond_writer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <zlib.h>

namespace support {

void put_be16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put_be32(std::vector<uint8_t>& out, uint32_t value)
{
    put_be16(out, value >> 16);
    put_be16(out, value & 0xFFFF);
}

std::vector<uint8_t> iff_group(const std::string& id, const std::string& type, const std::vector<IffChunk>& chunks,
                               size_t alignment)
{
    std::vector<uint8_t> body(type.begin(), type.end());
    for (const IffChunk& chunk : chunks) {
        body.insert(body.end(), chunk.id.begin(), chunk.id.end());
        put_be32(body, static_cast<uint32_t>(chunk.data.size()));
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
        while (body.size() % alignment != type.size() % alignment)
            body.push_back(0);
    }
    std::vector<uint8_t> group(id.begin(), id.end());
    put_be32(group, static_cast<uint32_t>(body.size()));
    group.insert(group.end(), body.begin(), body.end());
    return group;
}

namespace {

// Maya's packing of one plane: runs of two or more equal bytes repeated, the rest copied, 128 at most a code.
void pack_plane(const std::vector<uint8_t>& plane, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < plane.size()) {
        size_t run = 1;
        while (i + run < plane.size() && run < 128 && plane[i + run] == plane[i])
            run++;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.push_back(plane[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < plane.size() && literal < 128 &&
               !(i + literal + 1 < plane.size() && plane[i + literal] == plane[i + literal + 1]))
            literal++;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), plane.begin() + static_cast<long>(i), plane.begin() + static_cast<long>(i + literal));
        i += literal;
    }
}

}  // namespace

std::vector<MayaTile> maya_tiles(const MayaPicture& picture)
{
    // The file's channel order: A (with alpha), B, G, R; as indices into the given R, G, B, A.
    std::vector<int> order;
    if (picture.alpha)
        order.push_back(3);
    order.insert(order.end(), {2, 1, 0});
    std::vector<MayaTile> tiles;
    for (uint32_t y1 = 0; y1 < picture.height; y1 += picture.tile) {
        for (uint32_t x1 = 0; x1 < picture.width; x1 += picture.tile) {
            const uint32_t x2 = std::min(picture.width, x1 + picture.tile) - 1;
            const uint32_t y2 = std::min(picture.height, y1 + picture.tile) - 1;
            MayaTile tile{static_cast<uint16_t>(x1),
                          static_cast<uint16_t>(y1),
                          static_cast<uint16_t>(x2),
                          static_cast<uint16_t>(y2),
                          {}};
            // Rows from the bottom; y counts up from the picture's bottom row.
            auto sample = [&](uint32_t x, uint32_t y, int channel) {
                return picture
                    .samples[((size_t{picture.height} - 1 - y) * picture.width + x) * 4 + static_cast<size_t>(channel)];
            };
            const size_t byte_planes = picture.sixteen ? 2 : 1;
            std::vector<std::vector<uint8_t>> planes(order.size() * byte_planes);
            std::vector<uint8_t> raw;
            for (uint32_t y = y1; y <= y2; y++)
                for (uint32_t x = x1; x <= x2; x++)
                    for (size_t c = 0; c < order.size(); c++) {
                        const uint16_t v = sample(x, y, order[c]);
                        if (picture.sixteen) {
                            raw.push_back(static_cast<uint8_t>(v >> 8));
                            raw.push_back(static_cast<uint8_t>(v));
                            planes[c].push_back(static_cast<uint8_t>(v >> 8));
                            planes[order.size() + c].push_back(static_cast<uint8_t>(v));
                        } else {
                            raw.push_back(static_cast<uint8_t>(v));
                            planes[c].push_back(static_cast<uint8_t>(v));
                        }
                    }
            std::vector<uint8_t> packed;
            for (const auto& plane : planes)
                pack_plane(plane, packed);
            // Maya keeps a tile raw when packing would not make it smaller.
            tile.pixels = picture.rle && packed.size() < raw.size() ? packed : raw;
            tiles.push_back(tile);
        }
    }
    return tiles;
}

MayaFile maya_file(const MayaPicture& picture)
{
    MayaFile file;
    file.width = picture.width;
    file.height = picture.height;
    file.flags = 1 | (picture.alpha ? 2 : 0) | (picture.zbuffer ? 4 : 0);
    file.bytes = picture.sixteen ? 1 : 0;
    file.compression = picture.rle ? 1 : 0;
    file.tiles = maya_tiles(picture);
    file.zbuffer = picture.zbuffer;
    return file;
}

std::vector<uint8_t> MayaFile::bytes_of() const
{
    std::vector<uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    put_be16(header, 1);  // pixel aspect 1:1
    put_be16(header, 1);
    put_be32(header, flags);
    put_be16(header, bytes);
    put_be16(header, tile_count.value_or(static_cast<uint16_t>(tiles.size())));
    put_be32(header, compression);
    put_be32(header, 0);  // origin
    put_be32(header, 0);
    std::vector<IffChunk> tile_chunks;
    for (const MayaTile& tile : tiles) {
        std::vector<uint8_t> data;
        put_be16(data, tile.x1);
        put_be16(data, tile.y1);
        put_be16(data, tile.x2);
        put_be16(data, tile.y2);
        data.insert(data.end(), tile.pixels.begin(), tile.pixels.end());
        tile_chunks.push_back({"RGBA", data});
        if (zbuffer) {
            std::vector<uint8_t> depth(data.begin(), data.begin() + 8);
            depth.resize(8 + size_t{4} * (tile.x2 - tile.x1 + 1) * (tile.y2 - tile.y1 + 1), 0x3F);
            tile_chunks.push_back({"ZBUF", depth});
        }
    }
    const std::string text = "Thu Dec 24 12:00:00 2026";
    std::vector<uint8_t> date(text.begin(), text.end());
    date.push_back(0);
    std::vector<uint8_t> tbmp = iff_group("FOR4", "TBMP", tile_chunks, 4);
    std::vector<IffChunk> image{
        {"TBHD", header}, {"DATE", date}, {"FOR4", std::vector<uint8_t>(tbmp.begin() + 8, tbmp.end())}};
    std::vector<uint8_t> cimg = iff_group("FOR4", "CIMG", image, 4);
    if (!in_cat)
        return cimg;
    return iff_group("CAT4", "CIMG", {{"FOR4", std::vector<uint8_t>(cimg.begin() + 8, cimg.end())}}, 4);
}

std::vector<uint8_t> from_hex(std::string_view text)
{
    std::vector<uint8_t> out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '(') {
            // "(00 x N)"
            const size_t close = text.find(')', at);
            const std::string inside(text.substr(at + 1, close - at - 1));
            const auto value = static_cast<uint8_t>(std::stoul(inside.substr(0, 2), nullptr, 16));
            out.insert(out.end(), std::stoul(inside.substr(inside.find('x') + 1)), value);
            at = close + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(text[at])) != 0) {
            out.push_back(static_cast<uint8_t>(digit(text[at]) * 16 + digit(text[at + 1])));
            at += 2;
        } else {
            at++;
        }
    }
    return out;
}

std::vector<uint8_t> rgfx_rcol(bool transparency, uint32_t index, const std::vector<uint8_t>& colours)
{
    std::vector<uint8_t> rcol;
    put_be32(rcol, transparency ? 1 : 0);
    put_be32(rcol, index);
    rcol.insert(rcol.end(), colours.begin(), colours.end());
    rcol.resize(776, 0);
    return rcol;
}

std::vector<uint8_t> rgfx_file(const RgfxPicture& picture)
{
    std::vector<uint8_t> header;
    for (uint32_t field : {0u, 0u, picture.width, picture.height, picture.width, picture.height, 24u, 24u,
                           picture.bytes_per_line, picture.compression, 1u, 1u, picture.bitmap_type})
        put_be32(header, field);
    std::vector<uint8_t> body = picture.rows;
    if (picture.compression == 2) {
        uLongf packed = compressBound(static_cast<uLong>(body.size()));
        std::vector<uint8_t> stream(packed);
        if (compress2(stream.data(), &packed, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK)
            throw std::runtime_error("compress2 failed");
        stream.resize(packed);
        body.clear();
        put_be32(body, static_cast<uint32_t>(picture.rows.size()));
        body.insert(body.end(), stream.begin(), stream.end());
    }
    std::vector<IffChunk> chunks{{"RGHD", header}};
    if (!picture.rcol.empty())
        chunks.push_back({"RCOL", picture.rcol});
    chunks.push_back({"RBOD", body});
    if (!picture.sized_short)
        return iff_group("FORM", "RGFX", chunks, 2);
    // The tools write RDIP after RSCM and RFLG after RCOL, and leave both out of the FORM's size.
    chunks.insert(chunks.begin() + 1, {"RDIP", std::vector<uint8_t>(4, 0)});
    chunks.insert(chunks.end() - 1, {"RFLG", std::vector<uint8_t>(8, 0)});
    std::vector<uint8_t> file = iff_group("FORM", "RGFX", chunks, 2);
    const uint32_t size = static_cast<uint32_t>(file.size() - 8 - (8 + 4) - (8 + 8));
    std::vector<uint8_t> field;
    put_be32(field, size);
    std::copy(field.begin(), field.end(), file.begin() + 4);
    return file;
}

std::vector<uint8_t> imag_file(const ImagPicture& picture)
{
    std::vector<uint8_t> header;
    for (uint16_t field : {picture.width, picture.line_size, picture.height, picture.model, picture.depth})
        put_be16(header, field);
    header.push_back(picture.yuv_kind);
    header.insert(header.end(), picture.start.begin(), picture.start.end());
    std::vector<IffChunk> chunks{{"IHDR", header}};
    for (const ImagPalette& palette : picture.palettes) {
        std::vector<uint8_t> plte;
        put_be16(plte, palette.offset);
        put_be16(plte, static_cast<uint32_t>(palette.colours.size() / 3));
        plte.insert(plte.end(), palette.colours.begin(), palette.colours.end());
        chunks.push_back({"PLTE", plte});
    }
    chunks.push_back({"IDAT", picture.idat});
    if (!picture.yuvs.empty())
        chunks.push_back({"YUVS", picture.yuvs});
    return iff_group("FORM", "IMAG", chunks, 2);
}

}  // namespace support

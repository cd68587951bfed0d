#include "store/pixels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/parallel.h"
#include "store/bitplanes.h"

namespace host {

namespace {

using bitplanes::PIXELS_PER_BYTE;

// The alpha byte of an ARGB word.
const uint32_t ALPHA = argb_word(0xFF, 0, 0, 0);

// Pixels [left, left + width) of row y of a planar picture as ARGB, eight at a time from the planes'
// bytes, their alpha cleared where the mask plane's bit is. The plane count is a constant, so that
// the gathering of a byte of each plane unrolls.
template <uint32_t Planes>
void planar_argb_row(const Picture& picture, const std::array<uint32_t, 256>& table, uint32_t y, uint32_t left,
                     uint32_t width, uint8_t* out)
{
    const uint8_t* row = picture.pixels.data() + size_t{y} * picture.row_bytes;
    const size_t stride = picture.plane_bytes;
    const uint8_t* mask = row + size_t{Planes} * stride;
    const uint32_t end = left + width;
    for (uint32_t x = left; x < end;) {
        const uint32_t byte = x / PIXELS_PER_BYTE;
        const uint32_t first = x % PIXELS_PER_BYTE;
        const uint32_t count = std::min(PIXELS_PER_BYTE - first, end - x);
        const uint64_t eight = bitplanes::eight_values(row, stride, Planes, byte);
        uint8_t* pixel = out + 4 * size_t{x - left};
        x += count;
        if (count == PIXELS_PER_BYTE) {
            uint32_t colours[PIXELS_PER_BYTE];
            for (uint32_t k = 0; k < PIXELS_PER_BYTE; k++)
                colours[k] = table[(eight >> (8 * k)) & 0xFF];
            if (picture.mask_plane) {
                // A clear mask bit keeps every byte of the word but alpha.
                const uint64_t opaque = bitplanes::SPREAD[mask[byte]];
                for (uint32_t k = 0; k < PIXELS_PER_BYTE; k++)
                    colours[k] &= ~ALPHA | (0u - static_cast<uint32_t>((opaque >> (8 * k)) & 1));
            }
            std::memcpy(pixel, colours, sizeof colours);
            continue;
        }
        for (uint32_t k = first; k < first + count; k++, pixel += 4) {
            std::memcpy(pixel, &table[(eight >> (8 * k)) & 0xFF], 4);
            if (picture.mask_plane && ((mask[byte] >> (7 - k)) & 1) == 0)
                pixel[0] = 0;
        }
    }
}

using PlanarRow = void (*)(const Picture&, const std::array<uint32_t, 256>&, uint32_t, uint32_t, uint32_t, uint8_t*);

template <uint32_t... Planes>
constexpr std::array<PlanarRow, sizeof...(Planes)> planar_rows(std::integer_sequence<uint32_t, Planes...>)
{
    return {&planar_argb_row<Planes>...};
}

// Entry p reads a picture of p planes, 0 to 8.
constexpr auto PLANAR_ROWS = planar_rows(std::make_integer_sequence<uint32_t, 9>{});

// Each part of a pixel read done by its own thread writes at least this much of the caller's block.
constexpr size_t READ_PART_BYTES = size_t{8} << 20;

}  // namespace

std::array<uint32_t, 256> argb_palette(const Picture& picture)
{
    std::array<uint32_t, 256> table;
    for (uint32_t i = 0; i < 256; i++) {
        Rgb colour = i < picture.palette.size() ? picture.palette[i] : Rgb{0, 0, 0};
        uint8_t alpha = i < picture.palette_alpha.size() ? picture.palette_alpha[i] : 255;
        if (picture.masking == Masking::transparent_colour && picture.transparent == i)
            alpha = 0;
        table[i] = argb_word(alpha, colour.r, colour.g, colour.b);
    }
    return table;
}

void planar_indices(const Picture& picture, uint32_t y, std::span<uint8_t> indices)
{
    const uint8_t* row = picture.pixels.data() + size_t{y} * picture.row_bytes;
    const uint32_t width = picture.width;
    for (uint32_t x = 0, byte = 0; x < width; x += PIXELS_PER_BYTE, byte++)
        bitplanes::store_eight(bitplanes::eight_values(row, picture.plane_bytes, picture.planes, byte), &indices[x],
                               std::min(PIXELS_PER_BYTE, width - x));
}

bool mask_opaque(const Picture& picture, uint32_t y, uint32_t x)
{
    const uint8_t* mask =
        picture.pixels.data() + size_t{y} * picture.row_bytes + size_t{picture.planes} * picture.plane_bytes;
    return (mask[x / PIXELS_PER_BYTE] >> (7 - x % PIXELS_PER_BYTE)) & 1;
}

void read_argb(const Picture& picture, uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t* out,
               size_t modulo)
{
    if (width == 0 || height == 0)
        return;
    const size_t row_length = size_t{width} * 4;
    const auto table = picture.layout == Picture::Layout::argb ? std::array<uint32_t, 256>{} : argb_palette(picture);
    const PlanarRow planar_row = PLANAR_ROWS.at(std::min<size_t>(picture.planes, PLANAR_ROWS.size() - 1));
    // Rows [first, end) of the rectangle.
    const auto read_rows = [&](uint32_t first, uint32_t end) {
        switch (picture.layout) {
        case Picture::Layout::argb:
            for (uint32_t y = first; y < end; y++) {
                const uint8_t* source = picture.pixels.data() + (size_t{top + y} * picture.width + left) * 4;
                std::memcpy(out + y * modulo, source, row_length);
            }
            break;
        case Picture::Layout::chunky:
            for (uint32_t y = first; y < end; y++) {
                const uint8_t* source = picture.pixels.data() + size_t{top + y} * picture.width + left;
                uint8_t* row = out + y * modulo;
                for (uint32_t x = 0; x < width; x++)
                    std::memcpy(row + 4 * size_t{x}, &table[source[x]], 4);
            }
            break;
        case Picture::Layout::planar:
            for (uint32_t y = first; y < end; y++)
                planar_row(picture, table, top + y, left, width, out + y * modulo);
            break;
        }
    };
    // A whole picture's read is the one pass over the store that the program waits for: its rows are read in
    // parts side by side, each into rows of the block that no other part writes.
    const unsigned parts = parts_for(row_length * height, READ_PART_BYTES);
    run_parts(parts, [&](unsigned part) {
        const auto [first, end] = part_range(height, parts, part);
        read_rows(static_cast<uint32_t>(first), static_cast<uint32_t>(end));
    });
}

Bytes to_rgba(const Picture& picture)
{
    Bytes rgba(size_t{picture.width} * picture.height * 4);
    read_argb(picture, 0, 0, picture.width, picture.height, rgba.data(), size_t{picture.width} * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        uint8_t alpha = rgba.data()[i];
        std::memmove(rgba.data() + i, rgba.data() + i + 1, 3);
        rgba.data()[i + 3] = alpha;
    }
    return rgba;
}

void Picture::set_palette_alpha(std::vector<uint8_t> entry_alpha)
{
    const auto entries = static_cast<std::ptrdiff_t>(entry_alpha.size());
    const auto clear = std::count(entry_alpha.begin(), entry_alpha.end(), uint8_t{0});
    const auto opaque = std::count(entry_alpha.begin(), entry_alpha.end(), uint8_t{255});
    if (opaque == entries)
        return;
    alpha = true;
    if (clear == 1 && opaque + 1 == entries) {
        set_transparent_colour(
            static_cast<uint16_t>(std::find(entry_alpha.begin(), entry_alpha.end(), uint8_t{0}) - entry_alpha.begin()));
        return;
    }
    masking = Masking::alpha;
    palette_alpha = std::move(entry_alpha);
}

}  // namespace host

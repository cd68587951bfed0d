// BMP's uncompressed rows: palette indices of 1, 2, 4 or 8 bits, leftmost pixel in the high bits; true
// colour of 16, 24 or 32 bits, little-endian, through the default channels (5-5-5 for 16 bits, 8-8-8
// for 24 and 32) or the header's bit fields. Every row ends on a 32-bit boundary.
#include <array>
#include <bit>
#include <cstring>

#include "formats/bmp/bmp.h"

namespace host::bmp {

namespace {

// One colour channel of a bit-field pixel, widened to 8 bits by repeating its bits (5 bits abcde give
// abcdeabc), so that 0 and the field's maximum become 0 and 255; wider fields keep their top 8 bits.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
    std::array<uint8_t, 256> widened{};

    // The mask is one run of bits (check_masks saw to it).
    static void make(uint32_t mask, Channel& channel)
    {
        channel = {};
        if (mask == 0)
            return;
        channel.mask = mask;
        channel.shift = static_cast<uint32_t>(std::countr_zero(mask));
        const uint32_t field = mask >> channel.shift;
        channel.bits = static_cast<uint32_t>(std::popcount(field));
        if (channel.bits <= 8)
            for (uint32_t v = 0; v <= field; v++) {
                uint32_t repeated = 0;
                uint32_t filled = 0;
                for (; filled < 8; filled += channel.bits)
                    repeated = repeated << channel.bits | v;
                channel.widened[v] = static_cast<uint8_t>(repeated >> (filled - 8));
            }
    }

    bool present() const { return bits != 0; }

    uint8_t value(uint32_t pixel) const
    {
        const uint32_t v = (pixel & mask) >> shift;
        return bits <= 8 ? widened[v] : static_cast<uint8_t>(v >> (bits - 8));
    }
};

// The masks of a true-colour pixel's red, green, blue and alpha: the header's bit fields, or the defaults
// for its size. Bit fields whose colour masks are all zero would give a black picture; they are taken as
// the defaults.
std::array<uint32_t, 4> pixel_masks(const Header& header)
{
    const bool fields = header.coding == Coding::bit_fields;
    if (fields && (header.masks[0] | header.masks[1] | header.masks[2]) != 0)
        return {header.masks[0], header.masks[1], header.masks[2], header.masks[3]};
    const uint32_t alpha = fields ? header.masks[3] : 0;
    if (header.bits == 16)
        return {0x7C00, 0x03E0, 0x001F, alpha};
    return {0xFF0000, 0x00FF00, 0x0000FF, alpha};
}

// Rows in the default channels of 24 and 32 bits (blue, green, red, then alpha or nothing): each pixel's
// bytes are the store's ARGB reversed, so a pixel is one load, a byte swap and one store, with alpha 255
// where the pixel has none. A 24-bit pixel is loaded with the byte after it, which the next pixel holds;
// the row's last is put together byte by byte, so no read passes the row. Returns whether any alpha was
// not zero.
bool decode_reversed_rows(std::span<const uint8_t> data, const Header& header, bool has_alpha, Picture& picture)
{
    const uint32_t bytes_per_pixel = header.bits / 8;
    const uint64_t stride = header.stride();
    const uint32_t opaque = has_alpha ? 0 : 0xFF;
    uint32_t alpha_seen = 0;
    for (uint32_t row = 0; row < header.height; row++) {
        const uint8_t* source = data.data() + row * stride;
        uint8_t* out = picture.pixels.data() + header.store_row(row) * header.width * 4;
        const uint32_t loaded = bytes_per_pixel == 4 || header.width == 0 ? header.width : header.width - 1;
        for (uint32_t x = 0; x < loaded; x++, source += bytes_per_pixel, out += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, source, 4);
            const uint32_t argb = __builtin_bswap32(pixel) | opaque;
            alpha_seen |= argb & 0xFF;
            std::memcpy(out, &argb, 4);
        }
        if (bytes_per_pixel == 3 && header.width > 0) {
            const uint8_t last[4] = {0xFF, source[2], source[1], source[0]};
            std::memcpy(out, last, 4);
        }
    }
    return has_alpha && (alpha_seen & 0xFF) != 0;
}

}  // namespace

void decode_indexed_rows(std::span<const uint8_t> data, const Header& header, Picture& picture)
{
    const uint32_t bits = header.bits;
    const uint32_t index_mask = (1u << bits) - 1;
    const uint64_t stride = header.stride();
    for (uint32_t row = 0; row < header.height; row++) {
        const uint8_t* source = data.data() + row * stride;
        uint8_t* out = picture.pixels.data() + header.store_row(row) * header.width;
        if (bits == 8) {
            std::memcpy(out, source, header.width);
            continue;
        }
        for (uint32_t x = 0; x < header.width; x++) {
            const size_t bit = size_t{x} * bits;
            out[x] = static_cast<uint8_t>((source[bit / 8] >> (8 - bits - bit % 8)) & index_mask);
        }
    }
}

// The definition asks each field to be one run of bits, and no two to overlap; a field must also lie
// within the pixel, or it names bits that are not there.
Error check_masks(const Header& header)
{
    const uint64_t pixel = (uint64_t{1} << header.bits) - 1;
    uint32_t taken = 0;
    for (uint32_t mask : pixel_masks(header)) {
        const uint32_t field = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        if ((field & (field + 1)) != 0 || (mask & ~pixel) != 0 || (mask & taken) != 0)
            return Error::corrupt;
        taken |= mask;
    }
    return Error::none;
}

void decode_colour_rows(std::span<const uint8_t> data, const Header& header, Picture& picture)
{
    const std::array<uint32_t, 4> masks = pixel_masks(header);
    Channel channels[4];
    for (size_t i = 0; i < 4; i++)
        Channel::make(masks[i], channels[i]);
    const bool has_alpha = channels[3].present();
    const uint32_t bytes_per_pixel = header.bits / 8;
    const uint64_t stride = header.stride();

    bool any_alpha = false;
    const bool reversed = masks[0] == 0xFF0000 && masks[1] == 0x00FF00 && masks[2] == 0x0000FF &&
                          (bytes_per_pixel == 3 || (bytes_per_pixel == 4 && (masks[3] == 0 || masks[3] == 0xFF000000)));
    if (reversed)
        any_alpha = decode_reversed_rows(data, header, has_alpha, picture);
    for (uint32_t row = 0; row < header.height && !reversed; row++) {
        const uint8_t* source = data.data() + row * stride;
        uint8_t* out = picture.pixels.data() + header.store_row(row) * header.width * 4;
        for (uint32_t x = 0; x < header.width; x++, source += bytes_per_pixel, out += 4) {
            uint32_t pixel = source[0] | uint32_t{source[1]} << 8;
            if (bytes_per_pixel >= 3)
                pixel |= uint32_t{source[2]} << 16;
            if (bytes_per_pixel == 4)
                pixel |= uint32_t{source[3]} << 24;
            out[0] = has_alpha ? channels[3].value(pixel) : 255;
            out[1] = channels[0].value(pixel);
            out[2] = channels[1].value(pixel);
            out[3] = channels[2].value(pixel);
            any_alpha |= out[0] != 0;
        }
    }
    if (has_alpha && !any_alpha) {
        for (size_t i = 0; i < picture.pixels.size(); i += 4)
            picture.pixels.data()[i] = 255;
    }
    picture.set_true_colour(has_alpha && any_alpha);
}

}  // namespace host::bmp

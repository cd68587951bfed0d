// The store's pixel reads: a planar store read in rectangles that start and end inside plane bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "framework/layout.h"
#include "store/pixels.h"

namespace {

using host::Picture;

// Random planes (and a random mask plane) of `width` × 3 pixels, with a colour for every index.
Picture random_planar(uint32_t width, uint32_t planes, bool mask, uint32_t seed)
{
    Picture picture;
    picture.layout = Picture::Layout::planar;
    picture.width = width;
    picture.height = 3;
    picture.depth = static_cast<uint8_t>(planes);
    picture.planes = planes;
    picture.mask_plane = mask;
    picture.plane_bytes = (width + 15) / 16 * 2;
    picture.row_bytes = (planes + (mask ? 1 : 0)) * picture.plane_bytes;
    for (uint32_t i = 0; i < (1u << planes); i++)
        picture.palette.push_back(
            host::Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(255 - i)});
    std::mt19937 random(seed);
    picture.pixels = host::Bytes(size_t{picture.row_bytes} * picture.height);
    for (uint8_t& byte : picture.pixels.span())
        byte = static_cast<uint8_t>(random());
    return picture;
}

// Every rectangle gives the same pixels as the whole picture at its place, and leaves the bytes
// between its rows alone.
TEST(PixelsPlanar, RectanglesMatchTheWholePicture)
{
    for (const uint32_t planes : {1u, 3u, 8u}) {
        for (const bool mask : {false, true}) {
            const uint32_t width = 21;
            const Picture picture = random_planar(width, planes, mask, planes * 2 + mask);
            std::vector<uint8_t> whole(size_t{width} * picture.height * 4);
            host::read_argb(picture, 0, 0, width, picture.height, whole.data(), size_t{width} * 4);
            for (uint32_t left = 0; left < width; left++) {
                for (uint32_t count = 1; left + count <= width; count++) {
                    const size_t modulo = size_t{count} * 4 + 3;
                    std::vector<uint8_t> part(modulo * 2, 0xEE);
                    host::read_argb(picture, left, 1, count, 2, part.data(), modulo);
                    for (uint32_t y = 0; y < 2; y++) {
                        const uint8_t* expected = whole.data() + (size_t{y + 1} * width + left) * 4;
                        ASSERT_EQ(std::memcmp(part.data() + y * modulo, expected, size_t{count} * 4), 0)
                            << planes << " planes, mask " << mask << ", left " << left << ", width " << count;
                        for (size_t pad = size_t{count} * 4; pad < modulo; pad++)
                            ASSERT_EQ(part[y * modulo + pad], 0xEE);
                    }
                }
            }
        }
    }
}

// The BitMap made from indices holds the same indices, padding included as zero bits.
TEST(PixelsPlanar, IndicesBecomePlanesAndBack)
{
    for (const uint32_t width : {1u, 8u, 21u, 64u}) {
        Picture chunky;
        chunky.layout = Picture::Layout::chunky;
        chunky.width = width;
        chunky.height = 2;
        chunky.palette.assign(256, host::Rgb{0, 0, 0});
        chunky.pixels = host::Bytes(size_t{width} * 2);
        for (size_t i = 0; i < chunky.pixels.size(); i++)
            chunky.pixels.data()[i] = static_cast<uint8_t>(i * 37 + 11);
        host::PlanarLayout layout;
        ASSERT_EQ(host::lay_out(chunky, false, layout), host::Error::none);
        ASSERT_EQ(layout.bitmap.Depth, 8);
        for (uint32_t y = 0; y < 2; y++) {
            for (uint32_t x = 0; x < layout.bitmap.BytesPerRow * 8u; x++) {
                uint32_t index = 0;
                for (uint32_t p = 0; p < 8; p++) {
                    const uint8_t byte = layout.bitmap.Planes[p][y * layout.bitmap.BytesPerRow + x / 8];
                    index |= ((byte >> (7 - x % 8)) & 1u) << p;
                }
                EXPECT_EQ(index, x < width ? chunky.pixels.data()[y * width + x] : 0u) << width << " " << x;
            }
        }
    }
}

}  // namespace

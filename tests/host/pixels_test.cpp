// The store's pixel reads: a planar store read in rectangles that start and end inside plane bytes, and a
// whole picture's read done in parts side by side, in every layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "framework/layout.h"
#include "store/pixels.h"

namespace {

using host::Picture;

// Random planes (and a random mask plane) of `width` × `height` pixels, with a colour for every index.
Picture random_planar(uint32_t width, uint32_t planes, bool mask, uint32_t seed, uint32_t height = 3)
{
    Picture picture;
    picture.layout = Picture::Layout::planar;
    picture.width = width;
    picture.height = height;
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

// A picture of `width` × `height` in ARGB or chunky, its bytes random, with a colour for every index.
Picture random_picture(Picture::Layout layout, uint32_t width, uint32_t height, uint32_t seed)
{
    Picture picture;
    picture.layout = layout;
    picture.width = width;
    picture.height = height;
    const size_t bytes_per_pixel = layout == Picture::Layout::argb ? 4 : 1;
    if (layout == Picture::Layout::chunky) {
        for (uint32_t i = 0; i < 256; i++)
            picture.palette.push_back(
                host::Rgb{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i), static_cast<uint8_t>(~i)});
        picture.palette_alpha.assign(256, 255);
        picture.palette_alpha[7] = 0;
    }
    std::mt19937 random(seed);
    picture.pixels = host::Bytes(size_t{width} * height * bytes_per_pixel);
    for (uint8_t& byte : picture.pixels.span())
        byte = static_cast<uint8_t>(random());
    return picture;
}

// A read big enough to be done in parts (16 MiB of ARGB) gives, row for row, what reads of one row each give,
// in every layout, also from an offset, and leaves the bytes between its rows alone: the parts meet with
// neither a gap nor an overlap.
TEST(PixelsRead, AReadInPartsIsItsRowsReadOneByOne)
{
    const uint32_t width = 2048;
    const uint32_t height = 2051;
    const Picture pictures[] = {
        random_picture(Picture::Layout::argb, width, height, 1),
        random_picture(Picture::Layout::chunky, width, height, 2),
        random_planar(width, 8, true, 3, height),
    };
    struct Rectangle {
        uint32_t left, top, width, height;
    };
    const Rectangle rectangles[] = {{0, 0, width, height}, {5, 7, width - 10, height - 9}};
    for (const Picture& picture : pictures) {
        for (const Rectangle& r : rectangles) {
            SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(picture.layout) << ", left " << r.left);
            const size_t row_length = size_t{r.width} * 4;
            const size_t modulo = row_length + 8;
            std::vector<uint8_t> block(modulo * r.height, 0xEE);
            host::read_argb(picture, r.left, r.top, r.width, r.height, block.data(), modulo);
            std::vector<uint8_t> row(row_length);
            for (uint32_t y = 0; y < r.height; y++) {
                host::read_argb(picture, r.left, r.top + y, r.width, 1, row.data(), row_length);
                ASSERT_EQ(std::memcmp(block.data() + y * modulo, row.data(), row_length), 0) << "row " << y;
                for (size_t pad = row_length; pad < modulo; pad++)
                    ASSERT_EQ(block[y * modulo + pad], 0xEE) << "row " << y;
            }
        }
    }
}

}  // namespace

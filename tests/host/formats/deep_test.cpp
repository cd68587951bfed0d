#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/formats.h"
#include "support/iff_forms_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using support::iff_writer::Chunk;
using support::iff_writer::Element;
using support::iff_writer::Rgba;
namespace w = support::iff_writer;
namespace deep = support::iff_writer::deep;

const std::vector<Element> RGB = {{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}};
const std::vector<Element> RGBA = {{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}, {deep::ALPHA, 8}};

support::Image image_of(const Rgba& picture)
{
    return {picture.width, picture.height, picture.pixels};
}

// Smooth rows with flat stretches, so that every compression has runs and changes to code; 37 pixels
// wide, so that no row is a whole number of TVDC bytes or of 128-pixel runs.
Rgba test_picture(uint32_t width = 37, uint32_t height = 9)
{
    Rgba picture{width, height, {}};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t flat = x < 12 ? 0 : x;
            picture.pixels.insert(picture.pixels.end(),
                                  {static_cast<uint8_t>(flat * 6 + y * 3), static_cast<uint8_t>(200 - flat * 5),
                                   static_cast<uint8_t>((x / 4) * 40 + y), static_cast<uint8_t>(255 - y * 28)});
        }
    return picture;
}

struct Written {
    std::vector<uint8_t> file;
    support::Image expected;
};

Written written(const Rgba& picture, const std::vector<Element>& elements, uint16_t compression)
{
    Rgba expected;
    auto file = w::deep_file(picture, elements, compression, &expected);
    return {file, image_of(expected)};
}

// ffmpeg reads DEEP in these three layouts only. (Its raw RGBA loses the alpha of some pixels, so that
// one is held to the writer alone, below.)
TEST(DeepReader, MatchesFfmpeg)
{
    support::TempDir dir;
    const struct {
        const char* name;
        std::vector<Element> elements;
        uint16_t compression;
    } cases[] = {
        {"rgb_uncompressed", RGB, deep::NONE},
        {"rgba_run_length", RGBA, deep::RUN_LENGTH},
        {"rgba_tvdc", RGBA, deep::TVDC},
    };
    const Rgba picture = test_picture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Written made = written(picture, c.elements, c.compression);
        support::write_bytes(dir / "picture.deep", made.file);
        const support::Decoded decoded = support::decode_bytes(made.file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, "DEEP");
        EXPECT_TRUE(decoded.image == made.expected) << support::first_difference(decoded.image, made.expected);
        const auto ffmpeg = support::reference_ffmpeg(dir / "picture.deep", picture.width, picture.height);
        ASSERT_TRUE(ffmpeg) << "ffmpeg could not read it";
        EXPECT_TRUE(decoded.image == *ffmpeg) << support::first_difference(decoded.image, *ffmpeg);
    }
}

TEST(DeepReader, ElementsOfAnyOrderAndDepth)
{
    const struct {
        const char* name;
        std::vector<Element> elements;
        uint16_t compression;
    } cases[] = {
        {"rgba", RGBA, deep::NONE},
        {"argb", {{deep::ALPHA, 8}, {deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}}, deep::NONE},
        // The definition's own example: a 4-bit alpha, the pixel padded to 4 bytes.
        {"rgba_8_8_8_4", {{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}, {deep::ALPHA, 4}}, deep::NONE},
        {"rgb_16", {{deep::RED, 16}, {deep::GREEN, 16}, {deep::BLUE, 16}}, deep::RUN_LENGTH},
        {"rgb_5_6_5", {{deep::RED, 5}, {deep::GREEN, 6}, {deep::BLUE, 5}}, deep::NONE},
        {"other_elements_passed_over",
         {{deep::ZBUFFER, 16}, {deep::BLUE, 8}, {9, 1}, {deep::GREEN, 7}, {deep::RED, 8}},
         deep::RUN_LENGTH},
        {"rgb_run_length_of_3_byte_pixels", RGB, deep::RUN_LENGTH},
        {"bgr_and_a_key_tvdc", {{deep::BLUE, 8}, {12, 8}, {deep::GREEN, 8}, {deep::RED, 8}}, deep::TVDC},
    };
    const Rgba picture = test_picture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Written made = written(picture, c.elements, c.compression);
        const support::Decoded decoded = support::decode_bytes(made.file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.image == made.expected) << support::first_difference(decoded.image, made.expected);
        bool alpha = false;
        for (const Element& element : c.elements)
            alpha = alpha || element.type == deep::ALPHA;
        EXPECT_EQ(decoded.picture.layout, host::Picture::Layout::argb);
        EXPECT_EQ(decoded.picture.depth, alpha ? 32 : 24);
        EXPECT_EQ(decoded.picture.masking, alpha ? host::Masking::alpha : host::Masking::none);
    }
}

// ---- the chunks ------------------------------------------------------------------------------------------

std::vector<uint8_t> three_pixels()
{
    return {10, 20, 30, 40, 50, 60, 70, 80, 90};
}

TEST(DeepReader, TheFirstBodyAtItsOwnSize)
{
    // DLOC gives the size of the DBOD that follows; a second DBOD, another frame, is not read.
    const auto decoded = support::decode_bytes(w::form("DEEP", {w::dgbl(640, 480, deep::NONE),
                                                                w::dpel(RGB),
                                                                w::dloc(3, 1, 100, 50),
                                                                {"DBOD", three_pixels()},
                                                                {"DCHG", {0, 0, 0, 0}},
                                                                w::dloc(1, 1),
                                                                {"DBOD", {1, 2, 3}}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.image.width, 3u);
    EXPECT_EQ(decoded.image.height, 1u);
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}));

    // A later DGBL or DPEL replaces the one before it.
    const auto replaced = support::decode_bytes(w::form(
        "DEEP",
        {w::dgbl(9, 9, deep::TVDC), w::dpel(RGBA), w::dgbl(3, 1, deep::NONE), w::dpel(RGB), {"DBOD", three_pixels()}}));
    ASSERT_EQ(replaced.error, Error::none);
    EXPECT_EQ(replaced.image.rgba, decoded.image.rgba);
}

TEST(DeepReader, BrokenAndUnreadVariants)
{
    const Chunk body{"DBOD", three_pixels()};
    const struct {
        const char* name;
        std::vector<Chunk> chunks;
        Error error;
    } cases[] = {
        {"dgbl_missing", {w::dpel(RGB), body}, Error::corrupt},
        {"dpel_missing", {w::dgbl(3, 1, deep::NONE), body}, Error::corrupt},
        {"dpel_after_the_body", {w::dgbl(3, 1, deep::NONE), body, w::dpel(RGB)}, Error::corrupt},
        {"body_missing", {w::dgbl(3, 1, deep::NONE), w::dpel(RGB)}, Error::corrupt},
        {"dgbl_short", {{"DGBL", {0, 3, 0, 1}}, w::dpel(RGB), body}, Error::corrupt},
        {"dloc_short", {w::dgbl(3, 1, deep::NONE), w::dpel(RGB), {"DLOC", {0, 3}}, body}, Error::corrupt},
        {"size_zero", {w::dgbl(3, 0, deep::NONE), w::dpel(RGB), body}, Error::corrupt},
        {"dpel_of_no_elements", {w::dgbl(3, 1, deep::NONE), w::dpel({}), body}, Error::corrupt},
        {"dpel_counts_more_than_it_holds",
         {w::dgbl(3, 1, deep::NONE), {"DPEL", {0, 0, 0, 4, 0, 1, 0, 8}}, body},
         Error::corrupt},
        {"element_of_no_bits",
         {w::dgbl(3, 1, deep::NONE), w::dpel({{1, 8}, {2, 8}, {3, 8}, {10, 0}}), body},
         Error::corrupt},
        {"red_twice", {w::dgbl(3, 1, deep::NONE), w::dpel({{1, 8}, {2, 8}, {1, 8}}), body}, Error::corrupt},
        {"body_short", {w::dgbl(4, 1, deep::NONE), w::dpel(RGB), body}, Error::corrupt},
        {"tvdc_without_its_table", {w::dgbl(3, 1, deep::TVDC), w::dpel(RGB), body}, Error::corrupt},
        {"tvdc_table_short", {w::dgbl(3, 1, deep::TVDC), w::dpel(RGB), {"TVDC", {0, 1, 0, 2}}, body}, Error::corrupt},
        {"no_red_green_blue", {w::dgbl(3, 1, deep::NONE), w::dpel({{5, 8}, {6, 8}, {7, 8}}), body}, Error::unsupported},
        {"element_past_16_bits",
         {w::dgbl(1, 1, deep::NONE), w::dpel({{1, 8}, {2, 8}, {3, 24}}), body},
         Error::unsupported},
        {"huffman", {w::dgbl(3, 1, deep::HUFFMAN), w::dpel(RGB), body}, Error::unsupported},
        {"jpeg", {w::dgbl(3, 1, 4), w::dpel(RGB), body}, Error::unsupported},
        {"unknown_compression", {w::dgbl(3, 1, 6), w::dpel(RGB), body}, Error::unsupported},
        {"tvdc_of_4_bit_elements",
         {w::dgbl(3, 1, deep::TVDC), w::dpel({{1, 4}, {2, 4}, {3, 8}}), w::tvdc_table(), body},
         Error::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decode_bytes(w::form("DEEP", c.chunks)).error, c.error);
    }
    EXPECT_FALSE(host::deep_recognise(w::form("DEEQ", {})));
}

TEST(DeepReader, RunsThatLeaveThePictureAreCorrupt)
{
    // A 3 x 1 picture of 3-byte pixels.
    auto run_length = [](std::vector<uint8_t> body) {
        return w::form("DEEP", {w::dgbl(3, 1, deep::RUN_LENGTH), w::dpel(RGB), {"DBOD", body}});
    };
    // TVDC with a table whose entry 0 is the zero delta and entry 1 adds 1.
    auto tvdc = [](std::vector<uint8_t> body) {
        return w::form("DEEP", {w::dgbl(3, 1, deep::TVDC), w::dpel(RGB), w::tvdc_table(), {"DBOD", body}});
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        Error error;
    } cases[] = {
        {"repeat_with_no_ops", run_length({0x80, 0xFE, 1, 2, 3}), Error::none},
        {"literal_past_the_end", run_length({3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), Error::corrupt},
        {"repeat_past_the_end", run_length({0xFD, 1, 2, 3}), Error::corrupt},
        {"literal_cut_short", run_length({2, 1, 2, 3, 4, 5, 6, 7}), Error::corrupt},
        {"runs_end_first", run_length({0xFF, 1, 2, 3}), Error::corrupt},
        // Each line: +1, then the zero delta and a count of 1: 1, 1, 1.
        {"tvdc_lines", tvdc({0x10, 0x10, 0x10, 0x10, 0x10, 0x10}), Error::none},
        {"tvdc_repeat_past_the_line", tvdc({0x10, 0x10, 0x10, 0x10, 0x10, 0x20}), Error::corrupt},
        {"tvdc_lines_cut_short", tvdc({0x10, 0x10, 0x10, 0x10, 0x10}), Error::corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = support::decode_bytes(c.file);
        ASSERT_EQ(decoded.error, c.error);
        if (c.error == Error::none) {
            EXPECT_EQ(decoded.image.rgba[8], 1);
        }
    }
}

TEST(DeepReader, PicturesTheFileCannotCarryAreTooLarge)
{
    // The tallest picture whose pixels could fit the file is only corrupt; one row more is too large.
    // Pixels of 3 bytes: a row of 16 costs 48 bytes uncompressed; one of 1024 costs 8 runs of 4 bytes
    // run-length coded, and 3 lines of 64 bytes in TVDC.
    const struct {
        const char* name;
        uint16_t compression;
        uint32_t width;
        uint64_t row_cost;
    } cases[] = {{"uncompressed", deep::NONE, 16, 48},
                 {"run_length", deep::RUN_LENGTH, 1024, 32},
                 {"tvdc", deep::TVDC, 1024, 192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file_of = [&](uint32_t height) {
            return w::form("DEEP", {w::dgbl(c.width, height, c.compression),
                                    w::dpel(RGB),
                                    w::tvdc_table(),
                                    {"DBOD", std::vector<uint8_t>(200, 0x7F)}});
        };
        const auto fits = static_cast<uint32_t>(file_of(1).size() / c.row_cost);
        EXPECT_EQ(support::decode_bytes(file_of(fits)).error, Error::corrupt);
        EXPECT_EQ(support::decode_bytes(file_of(fits + 1)).error, Error::too_large);
    }
    host::Limits small;
    small.max_pixels = 2;
    EXPECT_EQ(support::decode_bytes(
                  w::form("DEEP", {w::dgbl(3, 1, deep::NONE), w::dpel(RGB), {"DBOD", three_pixels()}}), small)
                  .error,
              Error::too_large);
}

TEST(DeepReader, MalformedSweepSurvives)
{
    const Rgba picture = test_picture(7, 3);
    const std::vector<std::vector<uint8_t>> files = {
        written(picture, RGBA, deep::NONE).file,
        written(picture, {{deep::RED, 5}, {deep::GREEN, 6}, {deep::BLUE, 5}, {deep::ALPHA, 4}}, deep::NONE).file,
        written(picture, RGB, deep::RUN_LENGTH).file,
        written(picture, RGBA, deep::TVDC).file,
    };
    for (size_t i = 0; i < files.size(); i++) {
        ASSERT_EQ(support::decode_bytes(files[i]).error, Error::none) << i;
        EXPECT_EQ(support::sweep_malformed(files[i]), "") << "file " << i;
    }
}

}  // namespace

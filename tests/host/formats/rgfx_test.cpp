#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/allocation_sweep.h"
#include "support/iff_beyond_writer.h"
#include "support/support.h"

namespace {

using host::Error;

using Pixels = std::vector<std::array<uint8_t, 4>>;

std::vector<uint8_t> rgba_of(const Pixels& pixels)
{
    std::vector<uint8_t> out;
    for (const auto& p : pixels)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The five worked examples of the format's description, byte for byte, with the pixels it gives for them.
const std::string EXAMPLE_1 = R"(
46 4f 52 4d 00 00 03 70 52 47 46 58 52 47 48 44
00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 02
00 00 00 02 00 00 00 02 00 00 00 02 00 00 00 08
00 00 00 08 00 00 00 02 00 00 00 00 00 00 00 01
00 00 00 01 00 00 00 01 52 53 43 4d 00 00 00 0c
ff ff ff ff ff ff ff ff ff ff ff ff 52 43 4f 4c
00 00 03 08 00 00 00 01 00 00 00 01 ff 00 00 00
ff 00 00 00 ff ff ff ff (00 x 756) 52 42 4f 44 00 00 00
04 00 01 02 03)";

const std::string EXAMPLE_2 = R"(
46 4f 52 4d 00 00 00 52 52 47 46 58 52 47 48 44
00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 03
00 00 00 01 00 00 00 03 00 00 00 01 00 00 00 18
00 00 00 18 00 00 00 09 00 00 00 00 00 00 00 01
00 00 00 01 00 00 00 02 52 42 4f 44 00 00 00 09
ff 80 00 00 00 00 10 20 30 00)";

// TT, the flags byte of the bitmap type, is filled in by each case.
std::string example_3(const std::string& flags)
{
    return R"(
46 4f 52 4d 00 00 00 50 52 47 46 58 52 47 48 44
00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 02
00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 18
00 00 00 20 00 00 00 08 00 00 00 00 00 00 00 01
00 00 00 01 )" +
           flags +
           R"( 00 00 04 52 42 4f 44 00 00 00 08
80 ff 00 00 00 00 00 ff)";
}

const std::string EXAMPLE_4 = R"(
46 4f 52 4d 00 00 00 64 52 47 46 58 52 47 48 44
00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 01
00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 30
00 00 00 30 00 00 00 06 00 00 00 02 00 00 00 01
00 00 00 01 00 00 00 40 52 42 4f 44 00 00 00 1b
00 00 00 0c 78 01 01 0c 00 f3 ff ff ff 80 00 00
00 01 01 7f 7f 00 ff 20 78 04 7e 00)";

const std::string EXAMPLE_5 = R"(
46 4f 52 4d 00 00 00 68 52 47 46 58 52 47 48 44
00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 02
00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 60
00 00 00 80 00 00 00 20 00 00 00 00 00 00 00 01
00 00 00 01 40 00 02 00 52 42 4f 44 00 00 00 20
3f 00 00 00 3f 80 00 00 3e 80 00 00 00 00 00 00
3f 80 00 00 40 00 00 00 bf 80 00 00 3e 4c cc cd)";

struct Example {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
    Pixels pixels;
};

std::vector<Example> worked_examples()
{
    return {
        {"chunky8_transparent_index",
         support::from_hex(EXAMPLE_1),
         2,
         2,
         {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 255}, {255, 255, 255, 255}}},
        {"rgb24_odd_body_padded",
         support::from_hex(EXAMPLE_2),
         3,
         1,
         {{255, 128, 0, 255}, {0, 0, 0, 255}, {16, 32, 48, 255}}},
        {"argb32_alpha", support::from_hex(example_3("40")), 2, 1, {{255, 0, 0, 128}, {0, 0, 255, 0}}},
        {"argb32_no_flag", support::from_hex(example_3("00")), 2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}},
        {"argb32_inverted", support::from_hex(example_3("80")), 2, 1, {{255, 0, 0, 127}, {0, 0, 255, 255}}},
        {"rgb48_stored_deflate_block", support::from_hex(EXAMPLE_4), 1, 2, {{255, 128, 0, 255}, {1, 127, 1, 255}}},
        {"argb128_clamped", support::from_hex(EXAMPLE_5), 2, 1, {{255, 64, 0, 128}, {255, 0, 51, 255}}},
    };
}

TEST(RgfxReader, WorkedExamplesGiveTheirPixels)
{
    for (const Example& example : worked_examples()) {
        SCOPED_TRACE(example.name);
        const auto decoded = support::decode_bytes(example.bytes);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, "RGFX");
        const support::Image expected{example.width, example.height, rgba_of(example.pixels)};
        EXPECT_EQ(decoded.image, expected) << support::first_difference(decoded.image, expected);
    }
}

// The kinds and layouts no worked example has, from the writer, with their pixels worked out by hand.
TEST(RgfxReader, EveryKindAndLayout)
{
    // RGB15 and ARGB16 words: 1 11111 10000 00001 (R 31, G 16, B 1) and 0 01111 00000 00100 (R 15, B 4).
    const std::vector<uint8_t> words{0xFE, 0x01, 0x3C, 0x04};
    const Pixels rgb15{{255, 132, 8, 255}, {123, 0, 33, 255}};
    // ARGB64: A 0, R FFFF, G 8000, B 0101, then A FFFF, R 0, G 0, B 0.
    const std::vector<uint8_t> argb64{0, 0, 0xFF, 0xFF, 0x80, 0, 1, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    // RGB96: 0.5, NaN, 1.5; ARGB128: A 0.25, R 0.0, G 1.0, B -0.0.
    const std::vector<uint8_t> rgb96{0x3F, 0, 0, 0, 0x7F, 0xC0, 0, 0, 0x3F, 0xC0, 0, 0};
    const std::vector<uint8_t> argb128{0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x80, 0, 0, 0};
    const std::vector<uint8_t> two_rows{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    const std::vector<uint8_t> packed_rows{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Pixels two_by_two{{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}};
    struct Case {
        std::string name;
        support::RgfxPicture picture;
        Pixels pixels;
    };
    const std::vector<Case> cases{
        {"rgb15", {2, 1, 0x10, 4, 0, words}, rgb15},
        {"rgb15_flag_ignored", {2, 1, 0x40000010, 4, 0, words}, rgb15},
        {"argb16_no_flag", {2, 1, 0x20, 4, 0, words}, rgb15},
        {"argb16_alpha", {2, 1, 0x40000020, 4, 0, words}, {{255, 132, 8, 255}, {123, 0, 33, 0}}},
        {"argb16_inverted", {2, 1, 0x80000020, 4, 0, words}, {{255, 132, 8, 0}, {123, 0, 33, 255}}},
        {"argb16_both_flags_inverted", {2, 1, 0xC0000020, 4, 2, words}, {{255, 132, 8, 0}, {123, 0, 33, 255}}},
        {"argb64_inverted", {2, 1, 0x80000080, 16, 0, argb64}, {{255, 128, 1, 255}, {0, 0, 0, 0}}},
        {"argb64_no_flag", {2, 1, 0x80, 16, 2, argb64}, {{255, 128, 1, 255}, {0, 0, 0, 255}}},
        {"rgb96_nan_and_clamp", {1, 1, 0x100, 12, 0, rgb96}, {{128, 0, 255, 255}}},
        {"argb128_inverted", {1, 1, 0x80000200, 16, 2, argb128}, {{0, 255, 0, 191}}},
        {"rows_padded_to_bytes_per_line", {2, 2, 0x2, 8, 0, two_rows}, two_by_two},
        {"padded_rows_deflated", {2, 2, 0x2, 8, 2, two_rows}, two_by_two},
        {"bytes_per_line_short_of_a_row", {2, 2, 0x2, 3, 0, packed_rows}, two_by_two},
        {"bytes_per_line_past_the_data", {2, 2, 0x2, 8, 2, packed_rows}, two_by_two},
        {"bytes_after_the_last_row", {2, 1, 0x2, 6, 0, packed_rows}, {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"chunky8_deflated_index_past_the_palette",
         {2, 1, 0x1, 2, 2, {0, 1}, support::rgfx_rcol(true, 256, {9, 8, 7, 6, 5, 4})},
         {{9, 8, 7, 255}, {6, 5, 4, 255}}},
        {"chunky8_switch_off",
         {2, 1, 0x1, 2, 0, {0, 1}, support::rgfx_rcol(false, 0, {9, 8, 7, 6, 5, 4})},
         {{9, 8, 7, 255}, {6, 5, 4, 255}}},
        {"palette_of_a_true_colour_picture_passed_by",
         {2, 1, 0x2, 6, 0, {1, 2, 3, 4, 5, 6}, std::vector<uint8_t>(776, 0)},
         {{1, 2, 3, 255}, {4, 5, 6, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = support::decode_bytes(support::rgfx_file(c.picture));
        ASSERT_EQ(decoded.error, Error::none);
        const support::Image expected{c.picture.width, c.picture.height, rgba_of(c.pixels)};
        EXPECT_EQ(decoded.image, expected) << support::first_difference(decoded.image, expected);
    }
}

// The format's own tools count the FORM's size before they add RDIP and RFLG, so that the FORM ends inside
// RBOD: its chunks are still read whole from the file. A missing pad at the end and bytes after the FORM
// are let by too.
TEST(RgfxReader, FormSizeShortOfItsLastChunkIsTolerated)
{
    // 27 bytes of RBOD, so that the FORM's end, 28 bytes short, falls just after its header.
    support::RgfxPicture picture{3, 3, 0x2, 9, 0, {}};
    support::Image expected{3, 3, {}};
    for (uint8_t i = 0; i < 27; i++) {
        picture.rows.push_back(i);
        expected.rgba.push_back(i);
        if (i % 3 == 2)
            expected.rgba.push_back(255);
    }
    picture.sized_short = true;
    auto file = support::rgfx_file(picture);
    EXPECT_EQ(support::decode_bytes(file).image, expected);
    file.pop_back();  // the pad after the odd RBOD
    EXPECT_EQ(support::decode_bytes(file).image, expected);
    file.insert(file.end(), {'J', 'U', 'N', 'K', 0, 0});
    EXPECT_EQ(support::decode_bytes(file).image, expected);
    // A chunk that runs past the end of the file is corrupt all the same.
    file.resize(file.size() - 8);
    EXPECT_EQ(support::decode_bytes(file).error, Error::corrupt);
}

// Of two chunks of an id the first is read, and chunks of no meaning to the picture are passed by.
TEST(RgfxReader, TheFirstChunkOfAnIdIsReadAndOthersPassedBy)
{
    auto file = support::rgfx_file({1, 1, 0x2, 3, 0, {1, 2, 3}});
    const std::vector<support::IffChunk> later{{"XMP0", {'<', 'x', '/', '>'}}, {"RBOD", {9, 9, 9}}};
    const auto tail = support::iff_group("FORM", "RGFX", later, 2);
    file.insert(file.end(), tail.begin() + 12, tail.end());
    const uint32_t size = static_cast<uint32_t>(file.size() - 8);
    for (size_t b = 0; b < 4; b++)
        file[4 + b] = static_cast<uint8_t>(size >> (24 - 8 * b));
    EXPECT_EQ(support::decode_bytes(file).image, (support::Image{1, 1, {1, 2, 3, 255}}));
}

// What breaks the form is corrupt; what it leaves undefined, or to a packer of its own, is unsupported.
TEST(RgfxReader, RefusalsAsTheFormSaysThem)
{
    const support::RgfxPicture rgb{1, 1, 0x2, 3, 0, {1, 2, 3}};
    auto with = [&](auto change) {
        support::RgfxPicture picture = rgb;
        change(picture);
        return support::rgfx_file(picture);
    };
    auto header_field = [](std::vector<uint8_t> file, size_t field, uint32_t value) {
        for (size_t b = 0; b < 4; b++)
            file[20 + 4 * field + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
        return file;
    };
    const auto good = support::rgfx_file(rgb);
    auto broken_stream = with([](auto& p) { p.compression = 2; });
    broken_stream[broken_stream.size() - 6] ^= 0xFF;  // in the Adler-32, or the last deflate byte
    auto long_claim = with([](auto& p) { p.compression = 2; });
    long_claim[20 + 52 + 8 + 3] += 1;  // the u32 before the stream claims a byte more
    auto short_claim = with([](auto& p) {
        p.compression = 2;
        p.rows = {1, 2, 3, 4};
    });
    short_claim[20 + 52 + 8 + 3] -= 1;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        Error error;
    };
    const std::vector<Case> cases{
        {"planar8", header_field(good, 12, 0x0), Error::unsupported},
        {"unknown_kind", header_field(good, 12, 0x8), Error::unsupported},
        {"unknown_kind_with_alpha_flag", header_field(good, 12, 0x40000400), Error::unsupported},
        {"external_packer", header_field(good, 9, 1), Error::unsupported},
        {"unknown_compression", header_field(good, 9, 3), Error::unsupported},
        {"no_header", support::iff_group("FORM", "RGFX", {{"RBOD", {1, 2, 3}}}, 2), Error::corrupt},
        {"no_body", support::iff_group("FORM", "RGFX", {{"RGHD", std::vector<uint8_t>(52, 0)}}, 2), Error::corrupt},
        {"header_of_51_bytes",
         support::iff_group("FORM", "RGFX", {{"RGHD", std::vector<uint8_t>(51, 1)}, {"RBOD", {1, 2, 3}}}, 2),
         Error::corrupt},
        {"width_0", header_field(good, 2, 0), Error::corrupt},
        {"height_0", header_field(good, 3, 0), Error::corrupt},
        {"rows_short", with([](auto& p) {
             p.rows = {1, 2};
         }),
         Error::corrupt},
        {"chunky8_without_rcol", with([](auto& p) { p.bitmap_type = 1; }), Error::corrupt},
        {"chunky8_short_rcol", with([](auto& p) {
             p.bitmap_type = 1;
             p.rcol = std::vector<uint8_t>(775, 0);
         }),
         Error::corrupt},
        {"deflated_body_under_4_bytes", header_field(support::rgfx_file({1, 1, 0x2, 3, 0, {1, 2}}), 9, 2),
         Error::corrupt},
        {"stream_broken", broken_stream, Error::corrupt},
        {"stream_shorter_than_its_claim", long_claim, Error::corrupt},
        {"stream_longer_than_its_claim", short_claim, Error::corrupt},
        // 16000 x 16000 pixels of RGB24, within the pixel cap, in a body of a few bytes, raw and deflated.
        {"wider_than_the_body", header_field(header_field(good, 2, 16000), 3, 16000), Error::too_large},
        {"deflated_past_deflate", header_field(header_field(long_claim, 2, 16000), 3, 16000), Error::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = support::decode_bytes(c.bytes);
        EXPECT_STREQ(decoded.format, "RGFX");
        EXPECT_EQ(decoded.error, c.error);
    }
}

TEST(RgfxReader, EveryAllocationFailsCleanly)
{
    for (const Example& example : worked_examples()) {
        SCOPED_TRACE(example.name);
        const auto sweep = support::sweep_allocation_faults(example.bytes);
        EXPECT_EQ(sweep.fault, "");
        // The pixels at least, and for the deflated one its rows and zlib's state besides.
        EXPECT_GE(sweep.allocations, example.name.find("deflate") != std::string::npos ? 3u : 1u);
    }
}

TEST(RgfxReader, MalformedFilesFailCleanly)
{
    for (const Example& example : worked_examples()) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(support::sweep_malformed(example.bytes), "");
    }
}

}  // namespace

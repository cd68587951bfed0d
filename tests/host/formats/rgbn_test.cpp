/*
 * Checks how the decoder reads RGBN and RGB8 pictures, two IFF forms that store pixels as runs of
 * one colour with a genlock bit. The first tests draw a picture with runs_picture, let the support
 * writer encode it, and compare the decoded pixels with what the writer expects and with what
 * ilbmtoppm or ffmpeg reads from the same bytes. Later tests build bodies by hand from word, cat
 * and rgbn_of, so that the exact count bytes, chunk order and header fields are under the test's
 * control. The last ones look at size limits and at damaged files. Files written to disk go into a
 * temporary directory local to the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/bounds.h"
#include "formats/formats.h"
#include "support/iff_forms_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using support::iff_writer::Chunk;
using support::iff_writer::Rgba;
namespace w = support::iff_writer;

// Puts the writer's picture into the type the decoder's results have, so the two can be compared
// with == and first_difference.
support::Image image_of(const Rgba& picture)
{
    return {picture.width, picture.height, picture.pixels};
}

// Runs of every length that takes a count of its own kind: 1 to 7 (127) in the word, up to 255 in a
// byte, more in a word (and past 65535, two runs, when the first is that long); some of them genlock
// pixels. The runs go on across rows.
Rgba runs_picture(uint32_t first_run)
{
    // 300 x 240 is 72000 pixels. The fixed lengths add up to 2087, so first_run must stay at 69913
    // or less for the runs to fit; the longest used here, 66000, leaves 3913 pixels for the second
    // loop.
    Rgba picture{300, 240, {}};
    const uint32_t lengths[] = {first_run, 1, 2, 7, 8, 127, 128, 255, 256, 300, 1000, 3};
    uint32_t colour = 0;
    for (uint32_t length : lengths) {
        const auto c = static_cast<uint8_t>(colour * 53 + 17);
        // Alpha 0 stands for a genlock pixel. It falls on colours 0, 3, 6 and 9, so the first run
        // and those of 7, 128 and 300 pixels are genlock.
        const std::vector<uint8_t> pixel{c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(colour * 16),
                                         static_cast<uint8_t>(colour % 3 != 0 ? 255 : 0)};
        for (uint32_t i = 0; i < length; i++)
            picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
        colour++;
    }
    // The rest pixel by pixel, none repeating its neighbour.
    while (picture.pixels.size() < size_t{picture.width} * picture.height * 4) {
        colour++;
        // A step of 29 is more than one level of a 4-bit channel, so red still differs between
        // neighbours once RGBN has reduced it to four bits, and no run forms by accident.
        const auto c = static_cast<uint8_t>(colour * 29);
        picture.pixels.insert(picture.pixels.end(),
                              {c, static_cast<uint8_t>(c ^ 0x5A), static_cast<uint8_t>(c + 16), 255});
    }
    return picture;
}

// ilbmtoppm takes a u16 count of 32768 or more as negative and fills the rest of the picture with that
// run, so it is given shorter runs; ffmpeg below reads the longest.
TEST(RgbnReader, MatchesNetpbmAndTheWriter)
{
    support::TempDir dir;
    // 32767 is the longest run that ilbmtoppm does not take as negative.
    const Rgba picture = runs_picture(32767);
    for (bool rgb8 : {false, true}) {
        SCOPED_TRACE(rgb8 ? "RGB8" : "RGBN");
        const auto file = w::rgbn_file(picture, rgb8);
        support::write_bytes(dir / "picture.iff", file);
        const support::Decoded decoded = support::decode_bytes(file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, "RGBN");
        // The expectation comes from the writer, not straight from the picture, because RGBN has
        // only four bits a channel and cannot give back all 8-bit colours.
        const support::Image expected = image_of(w::rgbn_expected(picture, rgb8));
        EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
        const auto netpbm = support::reference_rgbn(dir / "picture.iff");
        // This must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(netpbm) << "ilbmtoppm could not read it";
        EXPECT_TRUE(decoded.image == *netpbm) << support::first_difference(decoded.image, *netpbm);
    }
}

// ffmpeg reads RGB8's colours as we do, but sets no alpha for the genlock bit.
TEST(RgbnReader, Rgb8ColoursMatchFfmpeg)
{
    support::TempDir dir;
    // 66000 is more than a 16-bit count can hold, so the first run has to be split: 65535 pixels
    // and then 465 of the same colour.
    const Rgba picture = runs_picture(66000);
    support::write_bytes(dir / "picture.iff", w::rgbn_file(picture, true));
    const support::Decoded decoded = support::decode_file(dir / "picture.iff");
    ASSERT_EQ(decoded.error, Error::none);
    auto ffmpeg = support::reference_ffmpeg(dir / "picture.iff", picture.width, picture.height);
    ASSERT_TRUE(ffmpeg);
    // The first run is genlock and decodes with alpha 0, so alpha is forced to 255 in a copy, at
    // every fourth byte from offset 3, to leave only the colours to compare.
    support::Image opaque = decoded.image;
    for (size_t i = 3; i < opaque.rgba.size(); i += 4)
        opaque.rgba[i] = 255;
    EXPECT_TRUE(opaque == *ffmpeg) << support::first_difference(opaque, *ffmpeg);
}

// The definition requires a CAMG, but nothing of the picture depends on it: a file without one loads, as
// ilbmtoppm and ffmpeg (colours, for RGB8) read it.
TEST(RgbnReader, WithoutCamgAsNetpbmAndFfmpegReadIt)
{
    support::TempDir dir;
    const Rgba picture = runs_picture(3000);
    for (bool rgb8 : {false, true}) {
        SCOPED_TRACE(rgb8 ? "RGB8" : "RGBN");
        auto file = w::rgbn_file(picture, rgb8);
        const auto camg = std::search(file.begin(), file.end(), std::begin("CAMG"), std::end("CAMG") - 1);
        ASSERT_NE(camg, file.end());
        // The chunk takes 12 bytes: a 4-byte name, a 4-byte length and 4 bytes of display mode.
        file.erase(camg, camg + 12);
        // The FORM's length leaves out its own name and length field, 8 bytes together. It is
        // stored big-endian at offsets 4 to 7 and has to be rewritten after the erase, or it would
        // claim 12 bytes more than the file has.
        const uint32_t size = static_cast<uint32_t>(file.size() - 8);
        for (size_t b = 0; b < 4; b++)
            file[4 + b] = static_cast<uint8_t>(size >> (24 - 8 * b));
        support::write_bytes(dir / "picture.iff", file);
        const support::Decoded decoded = support::decode_bytes(file);
        ASSERT_EQ(decoded.error, Error::none);
        const support::Image expected = image_of(w::rgbn_expected(picture, rgb8));
        EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
        const auto netpbm = support::reference_rgbn(dir / "picture.iff");
        ASSERT_TRUE(netpbm) << "ilbmtoppm could not read it";
        EXPECT_TRUE(decoded.image == *netpbm) << support::first_difference(decoded.image, *netpbm);
        if (!rgb8)
            continue;
        const auto ffmpeg = support::reference_ffmpeg(dir / "picture.iff", picture.width, picture.height);
        ASSERT_TRUE(ffmpeg) << "ffmpeg could not read it";
        support::Image opaque = decoded.image;
        for (size_t i = 3; i < opaque.rgba.size(); i += 4)
            opaque.rgba[i] = 255;
        EXPECT_TRUE(opaque == *ffmpeg) << support::first_difference(opaque, *ffmpeg);
    }
}

// One genlock pixel is enough to turn the whole picture from 24 bits without masking into 32 bits
// with alpha.
TEST(RgbnReader, GenlockPixelsMakeThePictureCarryAlpha)
{
    for (bool rgb8 : {false, true})
        for (bool genlock : {false, true}) {
            SCOPED_TRACE(std::string(rgb8 ? "RGB8" : "RGBN") + (genlock ? " with genlock" : ""));
            const Rgba picture{2, 1, {10, 20, 30, 255, 200, 100, 50, uint8_t(genlock ? 0 : 255)}};
            const auto decoded = support::decode_bytes(w::rgbn_file(picture, rgb8));
            ASSERT_EQ(decoded.error, Error::none);
            EXPECT_EQ(decoded.picture.layout, host::Picture::Layout::argb);
            EXPECT_EQ(decoded.picture.depth, genlock ? 32 : 24);
            EXPECT_EQ(decoded.picture.masking, genlock ? host::Masking::alpha : host::Masking::none);
            EXPECT_EQ(decoded.picture.alpha, genlock);
            // The genlock pixel keeps its colour.
            EXPECT_EQ(decoded.image.rgba[4], rgb8 ? 200 : 0xCC);
        }
}

// ---- the runs, by hand -------------------------------------------------------------------------------

std::vector<uint8_t> word(uint32_t rgb12, uint32_t genlock, uint32_t count)
{
    // Colour in the top 12 bits, genlock in bit 3, count in the low three: word(0xF00, 0, 7) is
    // 0xF007. A count above 7 would spill into the genlock bit; a count of 0 says that the count
    // follows in further bytes.
    std::vector<uint8_t> out;
    w::put16(out, rgb12 << 4 | genlock << 3 | count);
    return out;
}

// Joins words and loose count bytes into one body; a braced part such as {0, 0, 19} stands for
// those three bytes as they are.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Wraps a hand-made body in an otherwise valid file. The plane count must suit the form: 13 for
// RGBN, 12 colour bits and the genlock bit, and 25 for RGB8, 24 and one. The final 4 is the
// compression these forms need; ChunksAndHeaderFieldsAreChecked shows another being refused.
std::vector<uint8_t> rgbn_of(uint32_t width, uint32_t height, const std::vector<uint8_t>& body, bool rgb8 = false)
{
    return w::form(rgb8 ? "RGB8" : "RGBN", {w::bmhd(width, height, rgb8 ? 25 : 13, 0, 4), w::camg(), {"BODY", body}});
}

// A zero count in the word sends the reader to the next byte, and a zero there to the 16-bit count
// after it. So 0xF000, 0, 0, 19 is 19 red pixels, and one blue word of count 1 completes the 20.
TEST(RgbnReader, CountsOfEveryKindFillThePicture)
{
    // A 10 x 2 picture: 20 pixels, the first `first` of them red, the rest blue.
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool rgb8;
        uint32_t first;
    };
    // RGB8 has 32-bit words, with the genlock bit and a 7-bit count in the low byte. The first has
    // count 0, so the 19 after it is the count; the second carries its count of 1 itself.
    std::vector<uint8_t> rgb8_byte_count;
    w::put32(rgb8_byte_count, 0xFF000000);
    rgb8_byte_count.push_back(19);
    w::put32(rgb8_byte_count, 0x0000FF01);
    const Case cases[] = {
        {"counts_in_the_word_across_rows",
         cat({word(0xF00, 0, 7), word(0xF00, 0, 5), word(0x00F, 0, 7), word(0x00F, 0, 1)}), false, 12},
        {"byte_count", cat({word(0xF00, 0, 0), {13}, word(0x00F, 0, 7)}), false, 13},
        {"word_count", cat({word(0xF00, 0, 0), {0, 0, 19}, word(0x00F, 0, 1)}), false, 19},
        {"rgb8_byte_count", rgb8_byte_count, true, 19},
        {"bytes_after_the_picture_are_not_read", cat({word(0xF00, 0, 7), word(0x00F, 0, 0), {13}, {0xAB, 0xCD}}), false,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = support::decode_bytes(rgbn_of(10, 2, c.body, c.rgb8));
        ASSERT_EQ(decoded.error, Error::none);
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < 20; i++)
            expected.insert(expected.end(), i < c.first ? std::initializer_list<uint8_t>{255, 0, 0, 255}
                                                        : std::initializer_list<uint8_t>{0, 0, 255, 255});
        EXPECT_EQ(decoded.image.rgba, expected);
    }
}

TEST(RgbnReader, RunsThatDoNotFitThePictureAreCorrupt)
{
    // The picture has 20 pixels: three runs of 7 give 21, one too many, and two give only 14. In
    // word_count_of_zero the second run would fill the picture exactly, so the case fails if an
    // empty run is merely skipped.
    const struct {
        const char* name;
        std::vector<uint8_t> body;
    } cases[] = {
        {"run_past_the_end", cat({word(0xF00, 0, 7), word(0xF00, 0, 7), word(0xF00, 0, 7)})},
        {"body_ends_first", cat({word(0xF00, 0, 7), word(0xF00, 0, 7)})},
        {"byte_count_past_the_end", cat({word(0xF00, 0, 0), {21}})},
        {"word_count_of_zero", cat({word(0xF00, 0, 0), {0, 0, 0}, word(0xF00, 0, 0), {20}})},
        {"byte_count_missing", word(0xF00, 0, 0)},
        {"word_count_cut_short", cat({word(0xF00, 0, 0), {0, 0}})},
        {"half_a_word", {0xF0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decode_bytes(rgbn_of(10, 2, c.body)).error, Error::corrupt);
    }
}

// ---- the file's structure -----------------------------------------------------------------------------

TEST(RgbnReader, ChunksAndHeaderFieldsAreChecked)
{
    // A run of 4 fills the 2 x 2 picture, so a case that fails does so for its chunks or header,
    // not for missing pixels.
    const Chunk body{"BODY", word(0xF00, 0, 4)};
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        Error error;
    } cases[] = {
        {"complete", w::form("RGBN", {w::bmhd(2, 2, 13, 0, 4), w::camg(), body}), Error::none},
        // Nothing of the picture depends on the display mode (see WithoutCamgAsNetpbmAndFfmpegReadIt).
        {"camg_missing", w::form("RGBN", {w::bmhd(2, 2, 13, 0, 4), body}), Error::none},
        {"camg_short", w::form("RGBN", {w::bmhd(2, 2, 13, 0, 4), {"CAMG", {0, 0}}, body}), Error::corrupt},
        {"bmhd_missing", w::form("RGBN", {w::camg(), body}), Error::corrupt},
        {"bmhd_after_body", w::form("RGBN", {w::camg(), body, w::bmhd(2, 2, 13, 0, 4)}), Error::corrupt},
        {"bmhd_short", w::form("RGBN", {{"BMHD", {0, 2, 0, 2}}, w::camg(), body}), Error::corrupt},
        {"body_missing", w::form("RGBN", {w::bmhd(2, 2, 13, 0, 4), w::camg()}), Error::corrupt},
        {"planes_not_13", w::form("RGBN", {w::bmhd(2, 2, 12, 0, 4), w::camg(), body}), Error::corrupt},
        {"rgb8_planes_not_25", w::form("RGB8", {w::bmhd(2, 2, 24, 0, 4), w::camg(), body}), Error::corrupt},
        {"width_zero", w::form("RGBN", {w::bmhd(0, 2, 13, 0, 4), w::camg(), body}), Error::corrupt},
        {"another_compression", w::form("RGBN", {w::bmhd(2, 2, 13, 0, 1), w::camg(), body}), Error::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decode_bytes(c.file).error, c.error);
    }
    // The form type alone decides recognition: a form with no chunks at all is still recognised as
    // RGB8.
    EXPECT_FALSE(host::rgbn_recognise(w::form("RGBX", {})));
    EXPECT_TRUE(host::rgbn_recognise(w::form("RGB8", {})));
}

TEST(RgbnReader, PicturesTheFileCannotCarryAreTooLarge)
{
    // Rows of 65535 pixels: each needs a longest run at least, a word and 3 bytes. The tallest picture
    // whose runs could fit the file is only corrupt (its runs are missing); one row more is too large.
    for (bool rgb8 : {false, true}) {
        SCOPED_TRACE(rgb8 ? "RGB8" : "RGBN");
        auto file_of = [&](uint32_t height) { return rgbn_of(65535, height, word(0xF00, 0, 7), rgb8); };
        // The longest run costs its word, a zero byte and a 16-bit count: 4 + 3 bytes for RGB8, 2
        // + 3 for RGBN.
        const uint64_t run_bytes = rgb8 ? 7 : 5;
        // Height is only a header field, so the file is equally long for any height and file_of(1)
        // can stand for all. The division uses the whole file's size, headers included, and rounds
        // down, so one more row needs more bytes than there are.
        const auto fits = static_cast<uint32_t>(file_of(1).size() / run_bytes);
        EXPECT_EQ(support::decode_bytes(file_of(fits)).error, Error::corrupt);
        EXPECT_EQ(support::decode_bytes(file_of(fits + 1)).error, Error::too_large);
    }
    // What is left after the longest runs costs a word.
    EXPECT_EQ(host::bounds::rgbn_bytes(65536), 7u);
    // A short rest costs a single word, which is 4 bytes in RGB8 and 2 in RGBN.
    EXPECT_EQ(host::bounds::rgb8_bytes(3), 4u);
    host::Limits small;
    small.max_pixels = 10;
    // 11 pixels against a limit of 10. The body also lacks its count byte, so too_large shows that
    // the limit is reported ahead of the broken run.
    EXPECT_EQ(support::decode_bytes(rgbn_of(11, 1, word(0xF00, 0, 0)), small).error, Error::too_large);
}

TEST(RgbnReader, MalformedSweepSurvives)
{
    Rgba picture{7, 3, {}};
    for (uint32_t i = 0; i < 21; i++) {
        // The first 12 pixels are alike, a run that goes on into the second row and is too long
        // for the three count bits of an RGBN word. Pixel 15 is genlock, so the sweep also starts
        // from a picture with alpha.
        const auto c = static_cast<uint8_t>(i < 12 ? 0x40 : i * 11);
        picture.pixels.insert(picture.pixels.end(),
                              {c, 0x80, static_cast<uint8_t>(255 - c), uint8_t(i == 15 ? 0 : 255)});
    }
    for (bool rgb8 : {false, true}) {
        const auto file = w::rgbn_file(picture, rgb8);
        ASSERT_EQ(support::decode_bytes(file).error, Error::none);
        EXPECT_EQ(support::sweep_malformed(file), "") << (rgb8 ? "RGB8" : "RGBN");
    }
    // Adds the 16-bit count to the sweep: 0x012C is 300, the whole 10 x 30 picture in one genlock
    // run.
    const auto extended = rgbn_of(10, 30, cat({word(0x123, 1, 0), {0, 1, 0x2C}}));
    ASSERT_EQ(support::decode_bytes(extended).error, Error::none);
    EXPECT_EQ(support::sweep_malformed(extended), "");
}

}  // namespace

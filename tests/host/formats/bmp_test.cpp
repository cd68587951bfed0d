/*
 * Holds the BMP reader to two kinds of evidence: files made by outside tools and compared with
 * another decoder's reading, and small bitmaps built field by field whose pixels are worked out by
 * hand. Bytes go from a tool or from a `Bmp` value's bytes() into decode_bytes or decode_file, and
 * the error is checked before the picture is used. Hand-written expectations list the top row
 * first, while the data they come from usually stores the bottom row first. Broken files are
 * mostly good ones with one thing changed, so that the expected error has one cause.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/picture.h"
#include "support/bmp_writer.h"
#include "support/reference.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;

// Reads four bytes, lowest first, so 36 00 00 00 in hex gives 54. Nothing checks the bounds: the
// caller must know that at + 3 lies inside the vector.
uint32_t get32(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

using Bmp = support::BmpFile;

// Entry i is the grey i * 17, so sixteen entries run evenly from 0 to 255 (15 * 17). A count above
// 16 would wrap in the cast and repeat levels: entry 16 is 272, stored as 16. Index 0 is black,
// which is why pixels left unset in the RLE tests are expected as 0.
std::vector<host::Rgb> grey_palette(uint32_t count)
{
    std::vector<host::Rgb> palette;
    for (uint32_t i = 0; i < count; i++) {
        const auto level = static_cast<uint8_t>(i * 17);
        palette.push_back({level, level, level});
    }
    return palette;
}

// Rows of palette indices, top first, as the RGBA of that grey palette.
support::Image grey_image(uint32_t width, const std::vector<std::vector<uint8_t>>& rows)
{
    // The height comes from the number of rows, but the width is the caller's word: a row of
    // another length would leave the RGBA data out of step with it. The factor 17 must stay the
    // one grey_palette uses.
    support::Image image{width, static_cast<uint32_t>(rows.size()), {}};
    for (const auto& row : rows)
        for (uint8_t index : row)
            image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(index * 17), static_cast<uint8_t>(index * 17),
                                                 static_cast<uint8_t>(index * 17), 255});
    return image;
}

// The reference's reading comes first, so that a file no other decoder can read fails as a bad
// fixture and not as a fault of the reader. An ASSERT here leaves this helper alone; the calling
// test goes on with its next statement.
void expect_matches_reference(const fs::path& file)
{
    SCOPED_TRACE(file.filename().string());
    const auto expected = support::reference_bmp(file);
    ASSERT_TRUE(expected) << "no reference decoder reads it";
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "BMP");
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
}

// Sources with odd widths, so that every depth needs row padding.
struct Sources {
    // At 45 pixels a row takes 6 bytes at 1 bit, 23 at 4, 45 at 8 and 135 at 24, which pad to 8,
    // 24, 48 and 136.
    fs::path colour, rgba, two, sixteen, many;
};

// Writes the five source pictures into `dir` and returns their paths. Each has a number of colours
// suited to the depths it is converted to, so a converter can keep the pixels exact without
// dithering or reducing them.
Sources write_sources(const support::TempDir& dir)
{
    constexpr uint32_t width = 45, height = 27;
    // Writes a binary PPM: a text header, then three bytes a pixel from the top row down, with no
    // padding between rows. `colour` is asked for each pixel by its column and row.
    auto ppm = [&](const std::string& name, auto colour) {
        std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const auto [r, g, b] = colour(x, y);
                bytes.insert(bytes.end(), {r, g, b});
            }
        support::write_bytes(dir / name, bytes);
        return dir / name;
    };
    Sources s;
    // Red grows from 0 to 255 across and green from 0 to 255 down, so a mirrored, flipped or
    // sheared reading changes pixels; blue varies with both and wraps at 256.
    s.colour = ppm("colour.ppm", [](uint32_t x, uint32_t y) {
        return host::Rgb{static_cast<uint8_t>(x * 255 / 44), static_cast<uint8_t>(y * 255 / 26),
                         static_cast<uint8_t>((x * y * 7) & 0xFF)};
    });
    // Exactly two colours in diagonal stripes, so that one bit a pixel holds it.
    s.two = ppm("two.ppm", [](uint32_t x, uint32_t y) {
        return (x + y) % 3 ? host::Rgb{200, 30, 40} : host::Rgb{10, 220, 90};
    });
    // Sixteen distinct colours, for four bits. Dividing x by 3 makes neighbours equal in threes,
    // which gives a run-length coder real runs to write.
    s.sixteen = ppm("sixteen.ppm", [](uint32_t x, uint32_t y) {
        const auto i = static_cast<uint8_t>((x / 3 + y) % 16);
        return host::Rgb{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9), static_cast<uint8_t>(i * 5)};
    });
    // 200 colours: too many for four bits and few enough for eight. Red alone tells them apart, so
    // it does no harm that i * 3 wraps past 255.
    s.many = ppm("many.ppm", [](uint32_t x, uint32_t y) {
        const auto i = static_cast<uint8_t>((x + y * 45) % 200);
        return host::Rgb{i, static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i)};
    });
    // The size is written out in this header, so it must change together with `width` and `height`
    // above.
    std::string header = "P7\nWIDTH 45\nHEIGHT 27\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Alpha is 0 in the first five columns, 255 in the last four, and climbs from 30 to 240
    // between them, so clear, partial and opaque pixels all occur.
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            bytes.insert(bytes.end(), {static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 9), 77,
                                       static_cast<uint8_t>(x < 5    ? 0
                                                            : x > 40 ? 255
                                                                     : x * 6)});
    s.rgba = dir / "rgba.pam";
    support::write_bytes(s.rgba, bytes);
    return s;
}

TEST(BmpReaderCorpus, FilesMatchTheirReference)
{
    for (const char* name : {"simple_v4.bmp", "windows_rgba_v5.bmp"})
        expect_matches_reference(support::corpus_dir() / "bmp" / name);
    // A PNG must not be claimed as a BMP. Its error is left unchecked, and the format's name may
    // be null, in which case an empty name stands in for it.
    const auto other = support::decode_file(support::corpus_dir() / "bmp" / "notbmp.png");
    EXPECT_STRNE(other.format ? other.format : "", "BMP");
}

// Equal pixels do not show that an indexed file stayed indexed, because the comparison is made in
// RGBA. The layout, depth and masking of the decoded picture are therefore checked beside them.
TEST(BmpReaderConverted, NetpbmAndImageMagickFilesMatchTheirReference)
{
    support::TempDir dir;
    const Sources s = write_sources(dir);
    const std::string convert = "/usr/bin/convert";
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // the output file is added last (ppmtobmp: to standard output)
        Picture::Layout layout;
        // The depth of the decoded picture, not of the file: the 5-6-5 and 5-5-5 files store 16
        // bits a pixel and are expected as 24.
        uint8_t depth;
        uint8_t masking;
    };
    using L = Picture::Layout;
    // The ppmtobmp cases come in Windows and OS/2 pairs at 1, 4, 8 and 24 bits; the ImageMagick
    // ones add other header versions, run-length coding, 16-bit fields and alpha. im-rle8-v5 has
    // just sixteen colours but is expected at depth 8, since the file's bits set the depth and not
    // the number of colours in use.
    const std::vector<Case> cases = {
        {"ppm-win24", {"ppmtobmp", "-windows", "-bpp", "24", s.colour}, L::argb, 24, 0},
        {"ppm-os2-24", {"ppmtobmp", "-os2", "-bpp", "24", s.colour}, L::argb, 24, 0},
        {"ppm-win1", {"ppmtobmp", "-windows", "-bpp", "1", s.two}, L::chunky, 1, 0},
        {"ppm-os2-1", {"ppmtobmp", "-os2", "-bpp", "1", s.two}, L::chunky, 1, 0},
        {"ppm-win4", {"ppmtobmp", "-windows", "-bpp", "4", s.sixteen}, L::chunky, 4, 0},
        {"ppm-os2-4", {"ppmtobmp", "-os2", "-bpp", "4", s.sixteen}, L::chunky, 4, 0},
        {"ppm-win8", {"ppmtobmp", "-windows", "-bpp", "8", s.many}, L::chunky, 8, 0},
        {"ppm-os2-8", {"ppmtobmp", "-os2", "-bpp", "8", s.many}, L::chunky, 8, 0},
        {"im-bmp2", {convert, s.colour, "BMP2:"}, L::argb, 24, 0},
        {"im-bmp3", {convert, s.colour, "BMP3:"}, L::argb, 24, 0},
        {"im-v5", {convert, s.colour, "BMP:"}, L::argb, 24, 0},
        {"im-palette8", {convert, s.many, "-type", "Palette", "BMP3:"}, L::chunky, 8, 0},
        {"im-palette4", {convert, s.sixteen, "-type", "Palette", "BMP3:"}, L::chunky, 4, 0},
        {"im-rle8", {convert, s.many, "-type", "Palette", "-compress", "RLE", "BMP3:"}, L::chunky, 8, 0},
        {"im-rle8-v5", {convert, s.sixteen, "-type", "Palette", "-compress", "RLE", "BMP:"}, L::chunky, 8, 0},
        {"im-rgb565", {convert, s.colour, "-define", "bmp:subtype=RGB565", "BMP:"}, L::argb, 24, 0},
        {"im-rgb555", {convert, s.colour, "-define", "bmp:subtype=RGB555", "BMP:"}, L::argb, 24, 0},
        {"im-rgba", {convert, s.rgba, "BMP:"}, L::argb, 32, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (std::string(c.name) + ".bmp");
        // A copy, because the output path is added to the last argument below and the cases are
        // const.
        auto argv = c.argv;
        support::CommandResult made;
        // ppmtobmp writes the bitmap to standard output, so its captured output is the file. It is
        // saved before the status is known; the ASSERT below stops the test before a failed run's
        // output is decoded.
        if (argv[0] == "ppmtobmp") {
            made = support::run(argv);
            support::write_bytes(out, made.out);
        } else {
            // The path is glued to the format prefix, as in "BMP3:" followed by the path.
            // ImageMagick takes the format from the prefix, so the variant does not hang on the
            // .bmp extension that every case shares.
            argv.back() += out.string();
            made = support::run(argv);
        }
        ASSERT_EQ(made.status, 0) << made.err;
        expect_matches_reference(out);
        // Decoded again here because expect_matches_reference keeps its result to itself.
        const auto decoded = support::decode_file(out);
        EXPECT_EQ(decoded.picture.layout, c.layout);
        EXPECT_EQ(decoded.picture.depth, c.depth);
        EXPECT_EQ(static_cast<uint8_t>(decoded.picture.masking), c.masking);
        EXPECT_EQ(decoded.picture.alpha, c.masking == 4);
    }
}

// The same rows stored the other way up, with a negative height.
std::vector<uint8_t> flipped_top_down(std::vector<uint8_t> bytes)
{
    // These offsets fit a 40-byte header or a longer one that begins the same way, with 32-bit
    // width and height at 18 and 22 and the bits at 28. A 12-byte core header keeps 16-bit sizes
    // and would be misread.
    const uint32_t pixels_at = get32(bytes, 10);
    const auto width = static_cast<int32_t>(get32(bytes, 18));
    const auto height = static_cast<int32_t>(get32(bytes, 22));
    const uint32_t bits = bytes[28];
    // Rows are rounded up to whole groups of 32 bits: 45 pixels at 24 bits are 1080 bits, so 34
    // groups or 136 bytes; at 4 bits they are 180 bits, so 6 groups or 24 bytes.
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    // Everything ahead of the pixels, colour table included, is kept as it is, so the pixel offset
    // stays true.
    std::vector<uint8_t> flipped(bytes.begin(), bytes.begin() + pixels_at);
    // The row counter is signed so that the loop can end by going below 0; an unsigned one would
    // wrap and never stop.
    for (int32_t row = height - 1; row >= 0; row--) {
        const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(pixels_at + static_cast<size_t>(row) * stride);
        flipped.insert(flipped.end(), start, start + static_cast<std::ptrdiff_t>(stride));
    }
    // A negative height says that the top row comes first. It is stored in two's complement, so 27
    // rows become 0xFFFFFFE5.
    support::put_le32(flipped, 22, static_cast<uint32_t>(-height));
    return flipped;
}

// Both readings come from the reader itself: the bottom-up one is held to a reference in the
// converted tests, and here the top-down one is held to it. One source has many colours and one
// sixteen, so true-colour and palette rows are both turned.
TEST(BmpReaderRows, TopDownGivesTheSamePicture)
{
    support::TempDir dir;
    const Sources s = write_sources(dir);
    for (const auto& source : {s.colour, s.sixteen}) {
        const auto made = support::run({"ppmtobmp", "-windows", source.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        const auto bottom_up = support::decode_bytes(made.out);
        const auto top_down = support::decode_bytes(flipped_top_down(made.out));
        ASSERT_EQ(bottom_up.error, Error::none);
        ASSERT_EQ(top_down.error, Error::none);
        EXPECT_TRUE(top_down.image == bottom_up.image) << support::first_difference(top_down.image, bottom_up.image);
    }
}

TEST(BmpReaderRows, MissingPaddingAfterTheLastRowIsAccepted)
{
    support::TempDir dir;
    const auto made = support::run({"ppmtobmp", "-windows", "-bpp", "24", write_sources(dir).colour.string()});
    ASSERT_EQ(made.status, 0);
    const auto whole = support::decode_bytes(made.out);
    // 45 pixels are 135 bytes, padded to 136.
    std::vector<uint8_t> cut(made.out.begin(), made.out.end() - 1);
    // One byte short: all that is lost is the single padding byte after the last stored row.
    const auto decoded = support::decode_bytes(cut);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.image == whole.image);
    // The next byte to go is the red of that row's last pixel, real picture data, so the same file
    // is now corrupt.
    cut.pop_back();
    EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt);
}

// The values are, in order, header size, width, height, bits, compression, masks, palette and
// data. Five pixels at four bits take 20 bits, padded to 32, so a stored row has room for eight
// indices. That is why the literal's sixth index is harmless here, while the errors test expects a
// run of nine to be refused. The literal's three indices fill two bytes, already an even number,
// so no filler byte follows.
Bmp rle4_example()
{
    // File rows go bottom first. Row 0: a run 1,2,1, then a literal 3,4,5 whose 5 passes the row end;
    // row 1: a run 7,7, a delta of two pixels, a run 9; then the end of the bitmap, leaving row 2 unset.
    return {40, 5, 3, 4, 2, {}, grey_palette(16), {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00,              //
                                                   0x02, 0x77, 0x00, 0x02, 0x02, 0x00, 0x01, 0x90, 0x00, 0x00,  //
                                                   0x00, 0x01}};
}

// Three pixels at eight bits are padded to four bytes, so a run of four still fits the stored row.
// Other tests copy this bitmap and replace its data or fields, and depend on its size of 3 x 2 for
// their own sums.
Bmp rle8_example()
{
    // Row 0: a literal of three (padded to four bytes); row 1: a run of four, whose last pixel falls in the
    // row's padding.
    return {40,
            3,
            2,
            8,
            1,
            {},
            grey_palette(16),
            {0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x00,  //
             0x04, 0x01, 0x00, 0x01}};
}

TEST(BmpReaderRle, RunsLiteralsDeltasAndEarlyEnd)
{
    // The delta moves from column 2 to column 4, which leaves columns 2 and 3 at index 0. The
    // untouched third file row is the top one and comes out as index 0 throughout.
    const auto four = support::decode_bytes(rle4_example().bytes());
    ASSERT_EQ(four.error, Error::none);
    EXPECT_EQ(four.picture.depth, 4);
    const auto four_expected = grey_image(5, {{0, 0, 0, 0, 0}, {7, 7, 0, 0, 9}, {1, 2, 1, 3, 4}});
    EXPECT_TRUE(four.image == four_expected) << support::first_difference(four.image, four_expected);

    const auto eight = support::decode_bytes(rle8_example().bytes());
    ASSERT_EQ(eight.error, Error::none);
    const auto eight_expected = grey_image(3, {{1, 1, 1}, {10, 11, 12}});
    EXPECT_TRUE(eight.image == eight_expected) << support::first_difference(eight.image, eight_expected);

    // A delta one row on, then a run from where it landed.
    Bmp delta = rle8_example();
    // The run sets columns 0 and 1 of the bottom row to 5. The delta of 0 across and 1 up keeps
    // column 2, so the 6 lands at the end of the top row. Going back to column 0 on the new row
    // would put it at the left.
    delta.data = {0x02, 0x05, 0x00, 0x02, 0x00, 0x01, 0x01, 0x06, 0x00, 0x01};
    const auto moved = support::decode_bytes(delta.bytes());
    ASSERT_EQ(moved.error, Error::none);
    const auto moved_expected = grey_image(3, {{0, 0, 6}, {5, 5, 0}});
    EXPECT_TRUE(moved.image == moved_expected) << support::first_difference(moved.image, moved_expected);
}

TEST(BmpReaderRle, StreamsThatEndEarlyAreCorrupt)
{
    for (const std::vector<uint8_t>& data :
         std::vector<std::vector<uint8_t>>{{0x05, 0x01},                    // rows left and no end of bitmap
                                           {0x00, 0x03, 0x0A, 0x0B},        // a literal cut short
                                           {0x00, 0x00, 0x00, 0x02, 0x01},  // a delta cut short
                                           {}}) {
        Bmp bmp = rle8_example();
        // The cut literal promises three indices and holds two; the cut delta has its step across
        // but not its step up; the last stream is empty, with both rows still owed. The lengths 2,
        // 4, 5 and 0 differ, so the size in the message names the stream that failed.
        bmp.data = data;
        EXPECT_EQ(support::decode_bytes(bmp.bytes()).error, Error::corrupt) << data.size() << " bytes";
    }
}

// One 32-bit pixel row of B, G, R, A.
std::vector<uint8_t> bgra_row(std::initializer_list<uint8_t> alphas)
{
    // Four pixels begin at 10, 50, 90 and 130, and a pixel's blue, green and red differ by one, so
    // exchanged channels or pixels show. At four bytes a pixel the row needs no padding.
    std::vector<uint8_t> row;
    uint8_t level = 10;
    for (uint8_t alpha : alphas) {
        row.insert(row.end(), {level, static_cast<uint8_t>(level + 1), static_cast<uint8_t>(level + 2), alpha});
        level += 40;
    }
    return row;
}

TEST(BmpReaderAlpha, AlphaOnlyWithAnAlphaMaskAndNotWhenAllZero)
{
    // In the order red, green, blue, alpha, the order in which the file stores its masks.
    const std::vector<uint32_t> argb_masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    struct Case {
        const char* what;
        Bmp bmp;
        bool alpha;
    };
    // Alpha is expected where bit fields name an alpha mask and some pixel's alpha is not zero.
    // With zero alpha everywhere the picture is taken as opaque, since it would otherwise be
    // invisible. With plain RGB, compression 0, the masks in the header do not count. Where the
    // three colour masks are empty, the colours are still expected in their usual bytes and the
    // alpha mask still holds.
    const std::vector<Case> cases = {
        {"V5 bit fields", {124, 4, 1, 32, 3, argb_masks, {}, bgra_row({0, 128, 255, 7})}, true},
        {"alpha bit fields after a bare header", {40, 4, 1, 32, 6, argb_masks, {}, bgra_row({0, 128, 255, 7})}, true},
        {"V5 bit fields, alpha zero everywhere", {124, 4, 1, 32, 3, argb_masks, {}, bgra_row({0, 0, 0, 0})}, false},
        {"V5 bit fields with empty colour masks",
         {124, 4, 1, 32, 3, {0, 0, 0, 0xFF000000}, {}, bgra_row({0, 9, 255, 7})},
         true},
        {"V5 plain RGB with an alpha mask", {124, 4, 1, 32, 0, argb_masks, {}, bgra_row({0, 128, 255, 7})}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = support::decode_bytes(c.bmp.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.alpha, c.alpha);
        EXPECT_EQ(static_cast<uint8_t>(decoded.picture.masking), c.alpha ? 4 : 0);
        EXPECT_EQ(decoded.picture.depth, c.alpha ? 32 : 24);
        const auto& rgba = decoded.image.rgba;
        // Four pixels of four bytes; it must hold before the loop indexes up to rgba[15].
        ASSERT_EQ(rgba.size(), 16u);
        for (size_t i = 0; i < 4; i++) {
            // The file stores blue, green, red, alpha and the image holds red, green, blue, alpha,
            // so bytes 0 and 2 change places. The picture is one row high, so no row order comes
            // into it.
            const uint8_t* source = &c.bmp.data[4 * i];
            EXPECT_EQ(rgba[4 * i], source[2]);
            EXPECT_EQ(rgba[4 * i + 1], source[1]);
            EXPECT_EQ(rgba[4 * i + 2], source[0]);
            EXPECT_EQ(rgba[4 * i + 3], c.alpha ? source[3] : 255);
        }
    }
}

TEST(BmpReaderBitFields, SixteenBitFieldsScaleToFullRange)
{
    // Plain 16-bit is 5-5-5; with bit fields 1-5-5-5 the top bit is alpha. The second pixel is mid-blue
    // (16 of 31) under both, so opaque 132 in both.
    const std::vector<uint8_t> data = {0xFF, 0x7F, 0x10, 0x80, 0xE0, 0x03, 0x00, 0x7C};
    // Read low byte first, the pixels are 0x7FFF, 0x8010, 0x03E0 and 0x7C00: white, mid-blue,
    // green and red. Five bits widen to eight by repeating the top bits below, so 10000 becomes
    // 10000100, which is 132. The set top bit of the second pixel must not matter here.
    const auto plain = support::decode_bytes(Bmp{40, 4, 1, 16, 0, {}, {}, data}.bytes());
    ASSERT_EQ(plain.error, Error::none);
    EXPECT_FALSE(plain.picture.alpha);
    const std::vector<uint8_t> plain_expected = {255, 255, 255, 255, 0, 0, 132, 255, 0, 255, 0, 255, 255, 0, 0, 255};
    EXPECT_EQ(plain.image.rgba, plain_expected);

    // The same bytes with the top bit named as alpha. A one-bit field widens to 0 or 255, so the
    // second pixel alone is opaque, and the other three keep their colours under alpha 0.
    const auto fields = support::decode_bytes(Bmp{56, 4, 1, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, data}.bytes());
    ASSERT_EQ(fields.error, Error::none);
    EXPECT_TRUE(fields.picture.alpha);
    const std::vector<uint8_t> fields_expected = {255, 255, 255, 0, 0, 0, 132, 255, 0, 255, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(fields.image.rgba, fields_expected);

    // 5-6-5 green, 32 of 63, through three masks after a bare header: 100000 widens to 10000010.
    const auto green = support::decode_bytes(Bmp{40, 1, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, {0x00, 0x04}}.bytes());
    // The bytes 00 04 are 0x0400; under the mask 0x07E0 that is 32, and six bits widened by
    // repetition give 130. Treating green as five bits would give another value.
    ASSERT_EQ(green.error, Error::none);
    EXPECT_EQ(green.image.rgba, (std::vector<uint8_t>{0, 130, 0, 255}));
}

TEST(BmpReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const std::string header = "P6\n5 3\n255\n";
    std::vector<uint8_t> small(header.begin(), header.end());
    // Fifteen pixels for 5 x 3. The remainders by 4 and by 3 together repeat after twelve, so
    // there are twelve colours, which fit in the four bits asked for below.
    for (uint8_t i = 0; i < 15; i++)
        small.insert(small.end(), {static_cast<uint8_t>(i % 4 * 60), static_cast<uint8_t>(i % 3 * 90), 7});
    support::write_bytes(dir / "small.ppm", small);
    const auto core = support::run({"ppmtobmp", "-os2", "-bpp", "4", (dir / "small.ppm").string()});
    ASSERT_EQ(core.status, 0) << core.err;
    // One starting file for each way of storing pixels or headers that the older variants use.
    // sweep_malformed answers with text, and an empty answer is the pass.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"simple_v4", support::read_bytes(support::corpus_dir() / "bmp" / "simple_v4.bmp")},
        {"rle4", rle4_example().bytes()},
        {"rle8", rle8_example().bytes()},
        {"bit fields", Bmp{124, 4, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, bgra_row({0, 1, 2, 3})}.bytes()},
        {"OS/2 4-bit", core.out},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

// The file header's offset of the pixels, which the writer follows with padding: a file whose offset runs
// past its end is made by writing the field after the file.
constexpr size_t PIXELS_OFFSET_FIELD = 10;

// Fixtures that break the format, each named after its fault and made by setting the fields of a good file.
TEST(BmpReaderErrors, FilesThatBreakTheFormatAreCorruptAndValidOnesWeDoNotReadUnsupported)
{
    // The base of most cases: 4 x 2 pixels at eight bits, with rows of exactly four bytes, so
    // eight bytes of data and no padding.
    const Bmp indexed{40, 4, 2, 8, 0, {}, grey_palette(4), {0, 1, 2, 3, 3, 2, 1, 0}};
    // The base for the mask cases: one row of two 16-bit pixels with 5-5-5 masks, four bytes of
    // data.
    const Bmp colour{40, 2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F}, {}, {0, 0, 0, 0}};
    const Bmp rle = rle8_example();
    // The bitmap is taken by value, so a change never reaches the shared base, and each case
    // differs from a good file just by the fields it sets.
    auto with = [](Bmp bmp, auto change) {
        change(bmp);
        return bmp.bytes();
    };
    std::vector<uint8_t> pixels_past_the_end = indexed.bytes();
    support::put_le32(pixels_past_the_end, PIXELS_OFFSET_FIELD, 0xFFFF);
    struct Case {
        const char* fault;
        std::vector<uint8_t> file;
        Error expected;
    };
    // The expected error depends on the kind of fault. An unknown header size means it is not a
    // picture of this format; a broken rule is corrupt; a valid form that is not read is
    // unsupported. 0x40000000 colours of four bytes are 2^32 bytes, which wraps to 0 in 32-bit
    // sums. An offset of 14 + 40 + 8 leaves room for two of the four colours. A delta to column 4
    // of a row of three is refused, though a run may spill into the padding.
    const std::vector<Case> cases = {
        {"JPEG inside, with 8 bits", with(indexed, [](Bmp& b) { b.compression = 4; }), Error::corrupt},
        {"PNG inside, with 8 bits", with(indexed, [](Bmp& b) { b.compression = 5; }), Error::corrupt},
        {"a header size no bitmap has", with(indexed, [](Bmp& b) { b.header_size = 100; }), Error::not_a_picture},
        {"zero width", with(indexed, [](Bmp& b) { b.width = 0; }), Error::corrupt},
        {"negative width", with(indexed, [](Bmp& b) { b.width = INT32_MIN + 4; }), Error::corrupt},
        {"7 bits", with(indexed, [](Bmp& b) { b.bits = 7; }), Error::corrupt},
        {"pixels past the end", pixels_past_the_end, Error::corrupt},
        {"pixels inside the header", with(indexed, [](Bmp& b) { b.pixels_offset = 20; }), Error::corrupt},
        {"a height beyond the data", with(indexed, [](Bmp& b) { b.height = 3; }), Error::corrupt},
        {"60000 x 60000", with(indexed, [](Bmp& b) { b.width = 60000, b.height = 60000; }), Error::too_large},
        {"a red field with a gap in it",
         Bmp{40, 2, 1, 32, 3, {0x00F0F000, 0x0000000F, 0x000000F0}, {}, {0, 0, 0, 0, 0, 0, 0, 0}}.bytes(),
         Error::corrupt},
        {"RLE8 at four bits", with(rle, [](Bmp& b) { b.bits = 4; }), Error::corrupt},
        {"two planes", with(indexed, [](Bmp& b) { b.planes = 2; }), Error::corrupt},
        {"no planes in a core header", with(indexed, [](Bmp& b) { b.header_size = 12, b.planes = 0; }), Error::corrupt},
        {"no bits", with(indexed, [](Bmp& b) { b.bits = 0; }), Error::corrupt},
        {"eight bits in RLE4", with(rle, [](Bmp& b) { b.compression = 2; }), Error::corrupt},
        {"sixteen bits in RLE8", with(rle, [](Bmp& b) { b.bits = 16; }), Error::corrupt},
        {"eight bits in bit fields", with(colour, [](Bmp& b) { b.bits = 8, b.palette = grey_palette(2); }),
         Error::corrupt},
        {"a compression that does not exist", with(indexed, [](Bmp& b) { b.compression = 9; }), Error::corrupt},
        {"a colour table that runs into the pixels", with(indexed, [](Bmp& b) { b.pixels_offset = 14 + 40 + 8; }),
         Error::corrupt},
        {"a colour count past the file", with(indexed, [](Bmp& b) { b.colours_used = 0x40000000; }), Error::corrupt},
        {"a colour table of no entries",
         with(indexed, [](Bmp& b) { b.palette = {}, b.colours_used = 0, b.pixels_offset = 54; }), Error::corrupt},
        {"overlapping masks",
         with(colour,
              [](Bmp& b) {
                  // Red 0x7C00 and green 0x07E0 share bit 0x0400.
                  b.masks = {0x7C00, 0x07E0, 0x001F};
              }),
         Error::corrupt},
        {"a mask past the pixel",
         with(colour,
              [](Bmp& b) {
                  // The red mask lies above bit 15, outside a 16-bit pixel.
                  b.masks = {0x7C0000, 0x03E0, 0x001F};
              }),
         Error::corrupt},
        {"a mask with a gap",
         with(colour,
              [](Bmp& b) {
                  // 0x0360 sets bits 5, 6, 8 and 9 and leaves out bit 7, so the field is not one
                  // unbroken run of bits.
                  b.masks = {0x7C00, 0x0360, 0x001F};
              }),
         Error::corrupt},
        {"an RLE8 run past the row's padding",
         with(rle,
              [](Bmp& b) {
                  // Five pixels where the stored row has room for four, one more than the run in
                  // rle8_example.
                  b.data = {0x05, 0x01, 0x00, 0x01};
              }),
         Error::corrupt},
        {"an RLE8 literal past the row's padding",
         with(rle, [](Bmp& b) { b.data = {0x00, 0x05, 1, 2, 3, 4, 5, 0, 0x00, 0x01}; }), Error::corrupt},
        {"an RLE4 run past the row's padding",
         with(rle4_example(),
              [](Bmp& b) {
                  // Nine pixels where five, padded to 32 bits, leave room for eight.
                  b.data = {0x09, 0x12, 0x00, 0x01};
              }),
         Error::corrupt},
        {"a delta past the last row", with(rle, [](Bmp& b) { b.data = {0x00, 0x02, 0x00, 0x02, 0x00, 0x01}; }),
         Error::corrupt},
        {"a delta past the row's end", with(rle, [](Bmp& b) { b.data = {0x00, 0x02, 0x04, 0x00, 0x00, 0x01}; }),
         Error::corrupt},
        {"RLE rows stored top-down", with(rle, [](Bmp& b) { b.height = -b.height; }), Error::corrupt},
        {"64 bits", with(colour, [](Bmp& b) { b.bits = 64, b.compression = 0, b.data.resize(16); }),
         Error::unsupported},
        {"CMYK", with(indexed, [](Bmp& b) { b.compression = 11; }), Error::unsupported},
    };
    // The three bases must decode first; otherwise a case could report the expected error because
    // of its base and not its fault.
    ASSERT_EQ(support::decode_bytes(indexed.bytes()).error, Error::none);
    ASSERT_EQ(support::decode_bytes(colour.bytes()).error, Error::none);
    ASSERT_EQ(support::decode_bytes(rle.bytes()).error, Error::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(support::decode_bytes(c.file).error, c.expected);
    }
    // The picture has 4 x 2 = 8 pixels, so a limit of 7 is the nearest one it breaks.
    EXPECT_EQ(support::decode_bytes(indexed.bytes(), host::Limits{7}).error, Error::too_large);
}

TEST(BmpReaderBounds, ClaimsNoFileOfItsSizeCouldCarryAreTooLarge)
{
    // An RLE8 stream of one end-of-bitmap code, in a file of 60 bytes: a picture of at most 30 runs of 255
    // pixels, each with 255 unset pixels for every one set.
    Bmp empty{40, 7680, 255, 8, 1, {}, grey_palette(1), {0x00, 0x01}};
    // 14 bytes of file header, 40 of header, 4 for one colour and 2 of data. Sixty bytes hold at
    // most 30 two-byte codes, and 30 * 255 * 256 is 1,958,400, exactly 7680 x 255. The sum depends
    // on the file's size, so another palette entry or data byte would move the bound.
    ASSERT_EQ(empty.bytes().size(), 60u);
    const auto at_bound = support::decode_bytes(empty.bytes());
    ASSERT_EQ(at_bound.error, Error::none);
    // Nothing in the stream sets a pixel, so the whole picture must be index 0 and not leftover
    // memory.
    EXPECT_TRUE(std::all_of(at_bound.picture.pixels.span().begin(), at_bound.picture.pixels.span().end(),
                            [](uint8_t index) { return index == 0; }));
    // One more row makes 1,966,080 pixels, past the bound.
    empty.height = 256;
    EXPECT_EQ(support::decode_bytes(empty.bytes()).error, Error::too_large);

    // Uncompressed rows: a claim past 8 pixels a byte at 1 bit is too large, whatever the file may have
    // lost; one within it, but past the rows the file holds, is a truncated file.
    Bmp rows{40, 16384, 16384, 1, 0, {}, grey_palette(2), std::vector<uint8_t>(4096, 0)};
    EXPECT_EQ(support::decode_bytes(rows.bytes()).error, Error::too_large);
    // A row of 16384 pixels at one bit is 2048 bytes, so the data holds two rows. The file is 14 +
    // 40 + 8 + 4096 = 4158 bytes, at most 33,264 pixels; three rows claim 49,152.
    rows.height = 3;
    EXPECT_EQ(support::decode_bytes(rows.bytes()).error, Error::too_large);
    rows.height = 2;
    EXPECT_EQ(support::decode_bytes(rows.bytes()).error, Error::none);
    // At 4157 bytes the bound is 33,256 pixels, still above the 32,768 of two rows, so the claim
    // is believable and the missing byte makes the file corrupt instead of too large.
    rows.data.pop_back();
    EXPECT_EQ(support::decode_bytes(rows.bytes()).error, Error::corrupt);
}

// What widely used writers do that the format does not say, read as they mean it.
TEST(BmpReaderLeniencies, WhatWritersDoIsRead)
{
    // An RLE stream that ends with its last row's end of line, with no end of bitmap.
    Bmp no_end = rle8_example();
    // A run of three 1s and an end of line, then a run of three 2s and an end of line. Both rows
    // are finished when the data stops, so nothing is missing but the closing code. The second row
    // stored is the top one, hence the 2s come first below.
    no_end.data = {0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00};
    const auto ended = support::decode_bytes(no_end.bytes());
    ASSERT_EQ(ended.error, Error::none);
    const auto ended_expected = grey_image(3, {{2, 2, 2}, {1, 1, 1}});
    EXPECT_TRUE(ended.image == ended_expected) << support::first_difference(ended.image, ended_expected);

    // A core header's colour table of two entries, where one per index would be 256: the pixels start
    // where the table ends.
    const Bmp short_table{12, 4, 1, 8, 0, {}, grey_palette(2), {1, 0, 1, 1}};
    // Core colour tables have three bytes an entry, so the pixels start at 14 + 12 + 6 = 32, and
    // the table's length has to come from that offset. The palette must have two entries and not
    // be filled up to 256.
    const auto shortened = support::decode_bytes(short_table.bytes());
    ASSERT_EQ(shortened.error, Error::none);
    EXPECT_EQ(shortened.picture.palette.size(), 2u);
    const auto shortened_expected = grey_image(4, {{1, 0, 1, 1}});
    EXPECT_TRUE(shortened.image == shortened_expected)
        << support::first_difference(shortened.image, shortened_expected);

    // A file size field of 0, and an image size that says nothing true.
    auto sizes = Bmp{40, 4, 2, 8, 0, {}, grey_palette(4), {0, 1, 2, 3, 3, 2, 1, 0}}.bytes();
    // In this layout the file size is at byte 2 and the image size at byte 34. Both are
    // overwritten after the bitmap is built, and the reader must not depend on either.
    support::put_le32(sizes, 2, 0);
    support::put_le32(sizes, 34, 12345);
    EXPECT_EQ(support::decode_bytes(sizes).error, Error::none);
}

// Bytes from a string of 0s and 1s (spaces ignored), high bit first, the last byte filled with 0s.
std::vector<uint8_t> from_bits(const std::string& text)
{
    // "1000 011" gives the single byte 0x86: seven bits and a 0 to fill. `count` leaves out the
    // spaces, so the grouping in the text does not shift any bits. A character other than a space
    // or 1 counts as a 0.
    std::vector<uint8_t> bytes;
    size_t count = 0;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (count % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() |= static_cast<uint8_t>(0x80 >> count % 8);
        count++;
    }
    return bytes;
}

// The same picture of 4 x 3 indices in a 64-byte OS/2 2.x header, and cut to each size a writer may cut it to.
TEST(BmpReaderOs2, EveryLengthOfTheOs2HeaderGivesThePicture)
{
    // Four bits, so that a header too short for the colour count still has the whole table it implies.
    const Bmp whole{64, 4, 3, 4, 0, {}, grey_palette(16), {0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0, 0x89, 0xAB, 0, 0}};
    support::TempDir dir;
    support::write_bytes(dir / "os2-64.bmp", whole.bytes());
    // ffmpeg reads the whole header; ImageMagick takes its colour table for 3-byte entries.
    const auto made = support::run(
        {"ffmpeg", "-v", "error", "-i", (dir / "os2-64.bmp").string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(made.status, 0) << made.err;
    const support::Image expected{4, 3, made.out};
    // ffmpeg's reading is checked against the indices written above before it serves as the
    // expected picture, so the fixture and the other decoder have to agree first.
    ASSERT_TRUE(expected == grey_image(4, {{8, 9, 10, 11}, {4, 5, 6, 7}, {0, 1, 2, 3}}));
    for (uint32_t size : {16u, 20u, 24u, 36u, 42u, 48u, 60u, 64u}) {
        SCOPED_TRACE(size);
        Bmp cut = whole;
        // Only the header length changes; pixels, palette and size stay the same. A header cut
        // before a field has no value for it, and the picture must still come out whole. The
        // shortest here, 16 bytes, ends after the bits a pixel.
        cut.header_size = size;
        const auto decoded = support::decode_bytes(cut.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
        EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
    }
    // Its sizes are unsigned, and its compression 3 and 4 are OS/2's own.
    Bmp wide = whole;
    // Read as unsigned, -3 is 4,294,967,293 rows, so the answer is too large and not a top-down
    // picture.
    wide.height = -3;
    EXPECT_EQ(support::decode_bytes(wide.bytes()).error, Error::too_large);
    // Pairs of bits and compression that this header does not allow. 3 is Huffman coding here and
    // needs one bit, so 32 or 8 bits with it are not bit fields; 4 is RLE24, so 0 bits with it is
    // not an embedded JPEG; 5 stands for nothing.
    for (const auto& [bits, compression] : {std::pair{16, 0}, {32, 3}, {0, 4}, {0, 5}, {8, 3}}) {
        SCOPED_TRACE(compression);
        Bmp other = whole;
        other.bits = static_cast<uint16_t>(bits);
        other.compression = static_cast<uint32_t>(compression);
        EXPECT_EQ(support::decode_bytes(other.bytes()).error, Error::corrupt);
    }
}

// A run is a count and one pixel in blue, green, red order, so 10, 20, 30 must come out as 30, 20,
// 10. There is no palette, so unset pixels have no index 0 to fall back on and are expected black
// with full alpha.
TEST(BmpReaderRle24, RunsLiteralsAndUnsetPixels)
{
    // File rows go bottom first. Row 0: a run of four; row 1: a literal of three (nine bytes, padded to
    // ten) and a run of one; then the end of the bitmap, leaving row 2 unset: opaque black.
    const std::vector<uint8_t> data = {4, 10, 20, 30, 0, 0,                                         //
                                       0, 3,  1,  2,  3, 4, 5, 6, 7, 8, 9, 0, 1, 40, 50, 60, 0, 0,  //
                                       0, 1};
    const std::vector<uint8_t> expected = {0,  0,  0,  255, 0,  0,  0,  255, 0,  0,  0,  255, 0,  0,  0,  255,  //
                                           3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255, 60, 50, 40, 255,  //
                                           30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255};
    // The same stream under a full OS/2 header, a 40-byte one and one cut to 20 bytes. At 40 bytes
    // compression 4 could also mean an embedded JPEG; the 24 bits a pixel mark it as RLE24.
    for (uint32_t size : {64u, 40u, 16u + 4u}) {
        SCOPED_TRACE(size);
        const auto decoded = support::decode_bytes(Bmp{size, 4, 3, 24, 4, {}, {}, data}.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
        EXPECT_EQ(decoded.picture.depth, 24);
        EXPECT_FALSE(decoded.picture.alpha);
        EXPECT_EQ(decoded.image.rgba, expected);
    }
    struct Case {
        const char* fault;
        std::vector<uint8_t> data;
    };
    // Four pixels of three bytes are 12 bytes, a whole number of 32-bit groups, so a row has no
    // padding for a fifth pixel to fall in. The cut run lacks its red byte, and the cut literal
    // has eight of its nine bytes.
    for (const auto& c :
         std::vector<Case>{{"a run past the row", {5, 1, 2, 3, 0, 1}},
                           {"a literal past the row", {0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 0, 0, 1}},
                           {"a run cut short", {4, 10, 20}},
                           {"a literal cut short", {0, 3, 1, 2, 3, 4, 5, 6, 7, 8}}}) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(support::decode_bytes(Bmp{64, 4, 3, 24, 4, {}, {}, c.data}.bytes()).error, Error::corrupt);
    }
}

// A Huffman 1D bitmap of a 64-byte header around `data`, with white at index 0 and black at 1.
Bmp huffman_bmp(int32_t width, int32_t height, std::vector<uint8_t> data)
{
    // Compression 3 at one bit is what selects Huffman coding. The palette matches the code's
    // colours, so index 1 is black as in fax data.
    return {64, width, height, 1, 3, {}, {{255, 255, 255}, {0, 0, 0}}, std::move(data)};
}

TEST(BmpReaderHuffman, RunsOfBothColoursWithAndWithoutEndsOfLine)
{
    // Row 0 (the bottom row): white 3, black 4, white 3. Row 1, after an end of line with fill bits
    // before it: white 0, black 10.
    const auto data = from_bits("1000 011 1000 000 000000000001 00110101 0000100");
    // The lambda is called on the spot, so `expected` is the finished image and not a function.
    // Index 0 becomes 255 and index 1 becomes 0; the row stored last comes first.
    const auto expected = [](std::vector<std::vector<uint8_t>> rows) {
        support::Image image{10, static_cast<uint32_t>(rows.size()), {}};
        for (const auto& row : rows)
            for (uint8_t index : row)
                image.rgba.insert(image.rgba.end(),
                                  {static_cast<uint8_t>(255 * (1 - index)), static_cast<uint8_t>(255 * (1 - index)),
                                   static_cast<uint8_t>(255 * (1 - index)), 255});
        return image;
    }({{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}});
    // Compression 3 in a 40-byte header means bit fields at 16 or 32 bits; at one bit it must be
    // read as Huffman, just as under the 64-byte header.
    for (uint32_t size : {64u, 40u}) {
        SCOPED_TRACE(size);
        Bmp bmp = huffman_bmp(10, 2, data);
        bmp.header_size = size;
        const auto decoded = support::decode_bytes(bmp.bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
        EXPECT_EQ(decoded.picture.depth, 1);
        EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
    }
    struct Case {
        const char* fault;
        std::string bits;
    };
    // Rows are ten pixels wide and start with a white run, so the first code of each stream is
    // looked up as white. from_bits fills the last byte with 0s, so the streams that stop early
    // still end in a few 0 bits, which must not pass for a code or an end of line. The last one
    // completes one row of the two.
    for (const auto& c :
         std::vector<Case>{{"a run past the row", "01000"},                           // white 11
                           {"a code no table has", "00000000 1000"},                  // eight 0s, then a 1
                           {"a make-up code followed by another", "11011 11011"},     // white 64, white 64
                           {"an end of line inside a row", "1000 000000000001 011"},  // white 3, then an end of line
                           {"a stream that ends inside a row", "1000 011"},           // white 3, black 4, and no more
                           {"a stream that ends before the last row", "1000 011 1000"}}) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(support::decode_bytes(huffman_bmp(10, 2, from_bits(c.bits)).bytes()).error, Error::corrupt);
    }
}

// The image data of a one-strip TIFF of little-endian byte order.
std::vector<uint8_t> tiff_strip(const std::vector<uint8_t>& tiff)
{
    // The tag numbers of the two directory entries wanted. If either were absent its value would
    // stay 0, and the strip would come back empty or from the wrong place.
    constexpr uint16_t STRIP_OFFSETS = 273, STRIP_BYTE_COUNTS = 279;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](size_t at) { return get32(tiff, at); };
    // Byte 4 of the TIFF header gives the directory's place. The directory is a 16-bit count
    // followed by entries of 12 bytes: tag, type, number of values, then the value.
    const uint32_t directory = u32(4);
    uint32_t offset = 0, count = 0;
    for (uint32_t i = 0; i < u16(directory); i++) {
        const size_t entry = directory + 2 + 12 * size_t{i};
        // Type 3 is a 16-bit value, which in little-endian order fills the first two bytes of the
        // four-byte field. With more than one strip the field would hold the place of a list
        // instead, so the file must have exactly one.
        const uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        if (u16(entry) == STRIP_OFFSETS)
            offset = value;
        if (u16(entry) == STRIP_BYTE_COUNTS)
            count = value;
    }
    // Offset and length are used without a check against the file's size; the input must be a
    // whole file from a run that succeeded.
    return {tiff.begin() + offset, tiff.begin() + offset + count};
}

// libtiff codes the picture as group 3 fax, one-dimensional: an end of line before every row, and runs
// long enough for every kind of make-up code, the 2560 one repeated.
TEST(BmpReaderHuffman, MatchesLibtiffsModifiedHuffman)
{
    // 5300 is more than twice 2560, so the all-white row needs that make-up code twice: 2560 +
    // 2560 + 128 + 52.
    constexpr uint32_t width = 5300, height = 24;
    std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<uint8_t> pbm(header.begin(), header.end());
    const uint32_t row_bytes = (width + 7) / 8;
    for (uint32_t y = 0; y < height; y++) {
        std::vector<uint8_t> row(row_bytes, 0);
        for (uint32_t x = 0; x < width; x++) {
            // Runs that grow from 1 pixel to thousands; row 0 all white, row 1 all black.
            const uint32_t period = 1 + (y * y * 37) % 4100;
            // Row 2 has runs of 149 pixels and row 23 runs of 3174. From row 2 on, odd rows begin
            // black and even ones white, so rows that open with a white run of length 0 occur too.
            const bool black = y == 1 || (y > 1 && (x / period + y) % 2 == 1);
            if (black)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> x % 8);
        }
        pbm.insert(pbm.end(), row.begin(), row.end());
    }
    support::TempDir dir;
    support::write_bytes(dir / "fax.pbm", pbm);
    // One strip for the whole height, because tiff_strip can follow just one. The file is taken
    // from standard output.
    const auto tiff =
        support::run({"pamtotiff", "-g3", "-rowsperstrip", std::to_string(height), (dir / "fax.pbm").string()});
    ASSERT_EQ(tiff.status, 0) << tiff.err;
    // 'I' marks little-endian order, which tiff_strip assumes; the other order would give nonsense
    // offsets.
    ASSERT_EQ(tiff.out[0], 'I');

    const auto decoded = support::decode_bytes(huffman_bmp(width, height, tiff_strip(tiff.out)).bytes());
    ASSERT_EQ(decoded.error, Error::none);
    // The bitmap's rows are bottom-up, the fax's top-down.
    auto expected = support::parse_netpbm(pbm);
    ASSERT_TRUE(expected);
    support::Image flipped{width, height, {}};
    // The decrement sits in the condition, so the body sees 23 down to 0 and the unsigned counter
    // is not used after it wraps.
    for (uint32_t y = height; y-- > 0;)
        flipped.rgba.insert(flipped.rgba.end(), expected->rgba.begin() + std::ptrdiff_t{y} * width * 4,
                            expected->rgba.begin() + std::ptrdiff_t{y + 1} * width * 4);
    EXPECT_TRUE(decoded.image == flipped) << support::first_difference(decoded.image, flipped);
}

// A whole PNG or JPEG file in a V5 header, as the pixel data.
Bmp embedded(uint32_t compression, int32_t width, int32_t height, std::vector<uint8_t> file)
{
    // The bits field is 0, since the depth is that of the file inside. The width and height must
    // be the inner picture's own; the tests expect a mismatch to be corrupt.
    return {124, width, height, 0, compression, {}, {}, std::move(file)};
}

TEST(BmpReaderEmbedded, PngAndJpegInsideAreTheirReadersPictures)
{
    support::TempDir dir;
    const Sources s = write_sources(dir);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        uint32_t compression;
        Picture::Layout layout;
    };
    const std::string convert = "/usr/bin/convert";
    const std::vector<Case> cases = {
        {"rgba.png", {convert, s.rgba, "PNG32:"}, 5, Picture::Layout::argb},
        {"palette.png", {convert, s.sixteen, "PNG8:"}, 5, Picture::Layout::chunky},
        {"colour.jpg", {"cjpeg", "-quality", "90", "-outfile", "", s.colour}, 4, Picture::Layout::argb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path inner = dir / c.name;
        auto argv = c.argv;
        // The output path goes where a word is empty or ends in a colon: "PNG32:" gets it
        // appended, and the empty word after cjpeg's -outfile becomes the path. The emptiness test
        // has to come first, because back() on an empty string is undefined.
        for (auto& word : argv)
            if (word.empty() || word.back() == ':')
                word += inner.string();
        ASSERT_EQ(support::run(argv).status, 0);
        // The inner file decoded by itself is the measure: wrapping it in a bitmap may change the
        // format's name but not the pixels or the masking.
        const auto alone = support::decode_file(inner);
        ASSERT_EQ(alone.error, Error::none);
        const auto bytes = support::read_bytes(inner);
        // 45 x 27 is the size write_sources gives its pictures, and has to follow it if it
        // changes.
        const auto decoded = support::decode_bytes(embedded(c.compression, 45, 27, bytes).bytes());
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, "BMP");
        EXPECT_EQ(decoded.picture.layout, c.layout);
        EXPECT_EQ(decoded.picture.masking, alone.picture.masking);
        EXPECT_TRUE(decoded.image == alone.image) << support::first_difference(decoded.image, alone.image);
        const auto expected = c.compression == 5 ? support::reference_png(inner) : support::reference_jpeg(inner);
        ASSERT_TRUE(expected);
        // djpeg's upsampling is not libjpeg-turbo's default in every build: the JPEG reader's own tests
        // hold it to djpeg; here the BMP must give just what that reader gives.
        if (c.compression == 5) {
            EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
        }

        struct Broken {
            const char* fault;
            Bmp bmp;
        };
        // Each entry breaks one rule that the good wrapper above keeps. 9 - compression exchanges
        // 4 and 5, so PNG data is announced as JPEG and the reverse. The cut keeps 200 bytes
        // whatever the length, so every inner file must be longer than that.
        for (const auto& b : std::vector<Broken>{
                 {"a size other than the header's", embedded(c.compression, 45, 26, bytes)},
                 {"24 bits",
                  [&] {
                      Bmp bmp = embedded(c.compression, 45, 27, bytes);
                      bmp.bits = 24;
                      return bmp;
                  }()},
                 {"rows top-down", embedded(c.compression, 45, -27, bytes)},
                 {"the other format's data", embedded(9 - c.compression, 45, 27, bytes)},
                 {"half the file", embedded(c.compression, 45, 27, {bytes.begin(), bytes.begin() + 200})}}) {
            SCOPED_TRACE(b.fault);
            EXPECT_EQ(support::decode_bytes(b.bmp.bytes()).error, Error::corrupt);
        }
    }
}

TEST(BmpReaderMalformed, SweepOverTheOs2AndEmbeddedVariants)
{
    support::TempDir dir;
    ASSERT_EQ(
        support::run({"/usr/bin/convert", "-size", "9x5", "gradient:red-blue", "PNG24:" + (dir / "small.png").string()})
            .status,
        0);
    // The RLE24 stream has one of each code: a run, a literal with its filler byte, an end of
    // line, a delta and the end of the bitmap. The embedded PNG is 9 x 5, as made above, and its
    // wrapper must say the same.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"OS/2 16-byte",
         Bmp{16, 4, 3, 4, 0, {}, grey_palette(16), {0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0, 0x89, 0xAB, 0, 0}}.bytes()},
        {"RLE24", Bmp{64, 4, 3, 24, 4, {}, {}, {1, 1, 2, 3, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8,
                                                9, 0, 0, 0, 0, 2, 1, 1, 2, 9, 9, 9, 0, 1}}
                      .bytes()},
        {"Huffman", huffman_bmp(10, 2, from_bits("1000 011 1000 000000000001 00110101 0000100")).bytes()},
        {"PNG inside", embedded(5, 9, 5, support::read_bytes(dir / "small.png")).bytes()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // Each starting file must be good, or the sweep would meet the same early error over and
        // over and reach little of the decoder.
        ASSERT_EQ(support::decode_bytes(bytes).error, Error::none);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

// The new indexed variants stay indexed, and so the legacy planar path shows just what the true-colour
// path does.
TEST(BmpReaderPaths, IndexedVariantsAgreeOnBothPaths)
{
    support::TempDir dir;
    ASSERT_EQ(support::run({"/usr/bin/convert", "-size", "9x5", "gradient:red-blue", "-colors", "7",
                            "PNG8:" + (dir / "palette.png").string()})
                  .status,
              0);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"os2-short.bmp",
         Bmp{16, 4, 3, 4, 0, {}, grey_palette(16), {0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0, 0x89, 0xAB, 0, 0}}.bytes()},
        {"huffman.bmp", huffman_bmp(10, 2, from_bits("1000 011 1000 000000000001 00110101 0000100")).bytes()},
        {"png8-inside.bmp", embedded(5, 9, 5, support::read_bytes(dir / "palette.png")).bytes()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        support::write_bytes(dir / name, bytes);
        std::vector<std::vector<uint8_t>> written;
        // The same file goes through the program twice with nothing but the environment variable
        // changed, and each run writes its own output file so that the second does not replace the
        // first.
        for (const std::string version : {"45", "42"}) {
            const auto out = dir / (version + ".pam");
            const auto result = support::run({support::kalvory_binary().string(), (dir / name).string(), out.string()},
                                             {"KALVORY_CLASS_VERSION=" + version});
            ASSERT_EQ(result.status, 0) << result.text();
            written.push_back(support::read_bytes(out));
        }
        // Whole output files are compared, headers included. This proves that the two paths agree,
        // not that the picture is right; the tests above hold the pixels to their references.
        EXPECT_TRUE(written[0] == written[1]);
    }
}

}  // namespace

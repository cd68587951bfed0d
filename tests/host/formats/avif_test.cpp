// The AVIF reader against avifdec: depths, ranges, matrices, chroma layouts, alpha, grids and sequences;
// the container's claims against the limits and the AV1 stream, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "support/avif_rewrite.h"
#include "support/reference.h"
#include "support/sources.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;
using support::SourceAlpha;
using support::SourceShape;

// avifdec's 8-bit reading: libavif's own conversion from the file's YUV to 8-bit RGB(A), which the
// reader asks for too.
std::optional<support::Image> by_avifdec(const support::TempDir& dir, const fs::path& file)
{
    const fs::path png = dir / "avifdec.png";
    return support::reference_png_by({"avifdec", "-d", "8", file.string(), png.string()}, png);
}

fs::path avifenc(const support::TempDir& dir, const std::vector<fs::path>& sources,
                 const std::vector<std::string>& options, const std::string& name = "out.avif")
{
    const fs::path out = dir / name;
    std::vector<std::string> argv = {"avifenc", "-s", "10", "-j", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const auto& source : sources)
        argv.push_back(source.string());
    argv.push_back(out.string());
    support::make_with(argv);
    return out;
}

// `alpha`: whether the picture must carry alpha, when the test knows.
void expect_matches_avifdec(const support::TempDir& dir, const fs::path& file, std::optional<bool> alpha)
{
    const auto expected = by_avifdec(dir, file);
    ASSERT_TRUE(expected) << "avifdec cannot read it";
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "AVIF");
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
    EXPECT_EQ(decoded.picture.layout, Picture::Layout::argb);
    if (alpha) {
        EXPECT_EQ(decoded.picture.alpha, *alpha);
        EXPECT_EQ(decoded.picture.depth, *alpha ? 32 : 24);
    }
}

TEST(AvifReaderEncoded, EveryAvifencVariantMatchesAvifdec)
{
    support::TempDir dir;
    // Tall enough for the conversion's bands of 64 rows to meet twice. avifenc makes 4:4:4 unless told.
    const uint32_t height = 147;
    const fs::path opaque = support::write_source_png(dir, "opaque", {.height = height, .wide = true});
    const fs::path graded =
        support::write_source_png(dir, "graded", {.height = height, .alpha = SourceAlpha::gradient, .wide = true});
    const fs::path grey = support::write_source_png(dir, "grey", {.height = height, .grey = true});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"8-bit 4:2:0", opaque, {"-d", "8", "-y", "420"}, false},
        {"10-bit 4:2:0", opaque, {"-d", "10", "-y", "420"}, false},
        {"12-bit 4:4:4", opaque, {"-d", "12", "-y", "444"}, false},
        {"8-bit 4:2:2, limited range", opaque, {"-d", "8", "-y", "422", "-r", "limited"}, false},
        {"10-bit, full range", opaque, {"-d", "10", "-r", "full"}, false},
        {"BT.601 matrix", opaque, {"--cicp", "1/13/6"}, false},
        {"BT.2020 matrix, limited range", opaque, {"--cicp", "9/13/9", "-r", "limited", "-d", "10"}, false},
        {"identity matrix", opaque, {"--cicp", "1/13/0", "-y", "444"}, false},
        {"monochrome", grey, {"-y", "400"}, false},
        {"lossless", opaque, {"--lossless", "-d", "8"}, false},
        {"8-bit alpha, 4:2:0", graded, {"-d", "8", "-y", "420"}, true},
        {"10-bit alpha, premultiplied", graded, {"-d", "10", "--premultiply"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_matches_avifdec(dir, avifenc(dir, {c.source}, c.options), c.alpha);
    }
}

TEST(AvifReaderEncoded, GridAndSequenceGiveTheirPrimaryPicture)
{
    support::TempDir dir;
    // Grid cells are at least 64 x 64.
    const fs::path first = support::write_source_png(dir, "first", {.width = 128, .height = 128});
    const fs::path second = dir / "second.png";
    support::make_with({"/usr/bin/convert", first.string(), "-flip", "-alpha", "off", second.string()});
    {
        SCOPED_TRACE("2 x 2 grid");
        expect_matches_avifdec(dir, avifenc(dir, {first}, {"--grid", "2x2"}), false);
    }
    {
        SCOPED_TRACE("sequence");
        const fs::path sequence = avifenc(dir, {first, second}, {}, "sequence.avif");
        // avifenc gives a sequence an alpha track even when its pictures have none.
        expect_matches_avifdec(dir, sequence, std::nullopt);
    }
}

// libheif's reading, through ImageMagick: it applies the transformative properties (clap, irot, imir) and
// fills a grid in its reference's order, where avifdec 0.11 does neither. Its YUV to RGB conversion is its
// own, so its samples may be 1 from libavif's; ImageMagick writes its own colour under alpha 0.
std::optional<support::Image> by_libheif(const support::TempDir& dir, const fs::path& file)
{
    const fs::path png = dir / "libheif.png";
    return support::reference_png_by({"/usr/bin/convert", file.string(), "-colorspace", "sRGB", png.string()}, png);
}

void expect_shown_as_libheif(const support::TempDir& dir, const fs::path& file, uint32_t width, uint32_t height)
{
    const auto expected = by_libheif(dir, file);
    ASSERT_TRUE(expected) << "libheif cannot read it";
    ASSERT_EQ(expected->width, width);
    ASSERT_EQ(expected->height, height);
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    // The header gives the shown size.
    EXPECT_EQ(decoded.picture.width, width);
    EXPECT_EQ(decoded.picture.height, height);
    ASSERT_EQ(decoded.image.rgba.size(), expected->rgba.size());
    int worst = 0;
    for (size_t i = 0; i < expected->rgba.size(); i++)
        if (expected->rgba[i | 3] != 0 || decoded.image.rgba[i | 3] != 0)
            worst = std::max(worst, std::abs(int{decoded.image.rgba[i]} - int{expected->rgba[i]}));
    EXPECT_LE(worst, 1) << support::first_difference(decoded.image, *expected);
}

// A picture of four unequal corners, so that every turn and mirror gives other pixels; 4:4:4 at the finest
// quantiser, so that the two conversions agree within 1.
TEST(AvifReaderShown, TransformativePropertiesApplyAsLibheifApplies)
{
    support::TempDir dir;
    const fs::path corners = dir / "corners.png";
    support::make_with({"/usr/bin/convert", "-size", "40x24", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,5",
                        "-fill", "lime", "-draw", "rectangle 30,0 39,5", "-fill", "white", "-draw",
                        "rectangle 0,18 3,23", corners.string()});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        uint32_t width, height;
    };
    const std::vector<Case> cases = {
        {"a quarter turn", corners, {"--irot", "1"}, 24, 40},
        {"a half turn", corners, {"--irot", "2"}, 40, 24},
        {"three quarters", corners, {"--irot", "3"}, 24, 40},
        {"top and bottom exchanged", corners, {"--imir", "0"}, 40, 24},
        {"left and right exchanged", corners, {"--imir", "1"}, 40, 24},
        {"cropped", corners, {"--crop", "4,2,20,10"}, 20, 10},
        {"cropped, turned, mirrored", corners, {"--crop", "4,2,20,10", "--irot", "1", "--imir", "0"}, 10, 20},
        {"turned and mirrored", corners, {"--irot", "3", "--imir", "1"}, 24, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = {"-y", "444", "--min", "0", "--max", "0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        expect_shown_as_libheif(dir, avifenc(dir, {c.source}, options), c.width, c.height);
    }
}

// Where libheif 1.15 falls short, the coded picture as avifdec 0.11 gives it (it ignores the transformative
// properties) is turned and cropped by ImageMagick's own operations instead:
//  - libheif 1.15 drops alpha;
//  - it shifts the chroma of an aperture of odd sides centred between pixels. This one's centre is at
//    19.5 - 6.5 = 13 across and 11.5 - 5.5 = 6 down, so it takes columns 3 to 23 and rows 1 to 11.
TEST(AvifReaderShown, AlphaAndOddAperturesAsTheCodedPictureTurned)
{
    support::TempDir dir;
    const fs::path opaque = support::write_source_png(dir, "opaque", {.width = 40, .height = 24});
    const fs::path graded = support::write_source_png(dir, "graded", {.alpha = SourceAlpha::gradient});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        std::vector<std::string> operations;  // ImageMagick's, on the coded picture
    };
    const std::vector<Case> cases = {
        {"aperture at odd offsets", opaque, {"--clap", "21,1,11,1,-13,2,-11,2"}, {"-crop", "21x11+3+1"}},
        {"alpha turned a quarter and mirrored", graded, {"--irot", "1", "--imir", "1"}, {"-rotate", "-90", "-flop"}},
        {"alpha mirrored top to bottom", graded, {"--imir", "0"}, {"-flip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = avifenc(dir, {c.source}, c.options);
        const fs::path coded = dir / "coded.png";
        const fs::path shown = dir / "shown.png";
        support::make_with({"avifdec", "-d", "8", file.string(), coded.string()});
        std::vector<std::string> convert = {"/usr/bin/convert", coded.string()};
        convert.insert(convert.end(), c.operations.begin(), c.operations.end());
        convert.insert(convert.end(), {"+repage", shown.string()});
        support::make_with(convert);
        const auto expected = support::reference_png(shown);
        ASSERT_TRUE(expected);
        const auto decoded = support::decode_file(file);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
    }
}

// A grid's cells are filled in the order its dimg reference names its tiles, whatever order the file
// lists the tiles' items in; one tile in two cells is a valid grid that libavif cannot build.
TEST(AvifReaderShown, GridTilesFollowTheirReference)
{
    support::TempDir dir;
    const fs::path quarters = dir / "quarters.png";
    support::make_with({"/usr/bin/convert", "-size", "128x128", "xc:red", "-fill", "blue", "-draw",
                        "rectangle 0,0 63,63", "-fill", "lime", "-draw", "rectangle 64,0 127,63", "-fill", "yellow",
                        "-draw", "rectangle 0,64 63,127", quarters.string()});
    const auto coded =
        support::read_bytes(avifenc(dir, {quarters}, {"--grid", "2x2", "-y", "444", "--min", "0", "--max", "0"}));
    auto tiles = support::avif_grid_tiles(coded);
    ASSERT_EQ(tiles.size(), 4u);
    {
        SCOPED_TRACE("reference in reverse order");
        std::reverse(tiles.begin(), tiles.end());
        const fs::path reversed = dir / "reversed-grid.avif";
        support::write_bytes(reversed, support::avif_with_grid_tiles(coded, tiles));
        expect_shown_as_libheif(dir, reversed, 128, 128);
        // Against the file as avifenc wrote it, the picture is turned a half.
        EXPECT_FALSE(support::decode_bytes(coded).image == support::decode_file(reversed).image);
    }
    {
        SCOPED_TRACE("one tile in two cells");
        const fs::path shared = dir / "shared-tile-grid.avif";
        support::write_bytes(shared, support::avif_with_grid_tiles(coded, {tiles[0], tiles[0], tiles[1], tiles[2]}));
        ASSERT_TRUE(by_libheif(dir, shared)) << "libheif reads it";
        EXPECT_EQ(support::decode_file(shared).error, Error::unsupported);
    }
}

// A sound track plays no part in the picture: the sequence gives its first frame, as it does without one.
// ffprobe reads the fixture's sound track; libavif 0.11 alone would refuse it for its size of 0 x 0.
TEST(AvifReaderEncoded, SequenceWithASoundTrackGivesItsFirstFrame)
{
    support::TempDir dir;
    const fs::path first = support::write_source_png(dir, "first", {});
    const fs::path second = dir / "second.png";
    support::make_with({"/usr/bin/convert", first.string(), "-flip", second.string()});
    const fs::path sequence = avifenc(dir, {first, second}, {}, "sequence.avif");
    const fs::path sounding = dir / "with-sound.avif";
    support::write_bytes(sounding, support::avif_with_sound_track(support::read_bytes(sequence)));
    const auto streams =
        support::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv", sounding.string()});
    EXPECT_NE(streams.text().find("audio"), std::string::npos) << streams.text();
    const auto with_sound = support::decode_file(sounding);
    ASSERT_EQ(with_sound.error, Error::none);
    EXPECT_TRUE(with_sound.image == support::decode_file(sequence).image);
    expect_matches_avifdec(dir, sequence, std::nullopt);
}

// A matrix that libavif does not convert from is a valid picture it cannot read; a reserved one is a
// broken file. The file's colr box gives the matrix, over the AV1 stream's own.
TEST(AvifReaderDamage, MatricesLibavifCannotConvertAreUnsupported)
{
    support::TempDir dir;
    const auto coded =
        support::read_bytes(avifenc(dir, {support::write_source_png(dir, "source", {})}, {"-y", "444", "-d", "10"}));
    const size_t nclx = std::string(coded.begin(), coded.end()).find("colrnclx");
    ASSERT_NE(nclx, std::string::npos);
    struct Case {
        const char* what;
        uint16_t matrix;
        Error expected;
    };
    for (const Case& c :
         {Case{"YCgCo-Re", 16, Error::unsupported}, Case{"YCgCo-Ro", 17, Error::unsupported},
          Case{"ICtCp", 14, Error::unsupported}, Case{"BT.2020 constant luminance", 10, Error::unsupported},
          Case{"reserved 3", 3, Error::corrupt}, Case{"reserved 18", 18, Error::corrupt},
          Case{"BT.601, which it converts", 6, Error::none}}) {
        SCOPED_TRACE(c.what);
        auto bytes = coded;
        bytes[nclx + 12] = static_cast<uint8_t>(c.matrix >> 8);
        bytes[nclx + 13] = static_cast<uint8_t>(c.matrix);
        EXPECT_EQ(support::decode_bytes(bytes).error, c.expected);
    }
}

// HEIF has a reader pass by an item with an essential property it does not understand: a valid file that
// libavif cannot show. The same property marked inessential is passed by, and the picture shows.
TEST(AvifReaderDamage, EssentialPropertiesLibavifDoesNotKnowAreUnsupported)
{
    support::TempDir dir;
    const auto coded = support::read_bytes(avifenc(dir, {support::write_source_png(dir, "source", {})}, {}));
    const auto expected = support::decode_bytes(coded);
    ASSERT_EQ(expected.error, Error::none);
    EXPECT_EQ(support::decode_bytes(support::avif_with_property_renamed(coded, "colr", "zzzz", true)).error,
              Error::unsupported);
    const auto inessential = support::decode_bytes(support::avif_with_property_renamed(coded, "colr", "zzzz", false));
    ASSERT_EQ(inessential.error, Error::none);
    EXPECT_TRUE(inessential.image == expected.image);
}

// The spatial extents property: its width and height, twelve bytes past the start of "ispe".
size_t find_extents(const std::vector<uint8_t>& file)
{
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find("ispe");
    return at == std::string::npos ? 0 : at + 8;
}

TEST(AvifReaderLimits, ContainerClaims)
{
    support::TempDir dir;
    const auto original =
        support::read_bytes(avifenc(dir, {support::write_source_png(dir, "source", {})}, {"-d", "8"}));
    const size_t extents = find_extents(original);
    ASSERT_NE(extents, 0u);
    struct Case {
        const char* what;
        uint32_t width, height;
        Error expected;
    };
    const std::vector<Case> cases = {
        {"65535 x 65535, past the limits", 65535, 65535, Error::too_large},
        {"70000 x 1, past the side limit", 70000, 1, Error::too_large},
        // Within the limits, but larger than the AV1 stream's frames: libavif would make up the rest.
        {"16000 x 16000", 16000, 16000, Error::corrupt},
        {"46 x 27", 46, 27, Error::corrupt},
        {"45 x 27, the truth", 45, 27, Error::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        host::endian::store_be32(bytes.data() + extents, c.width);
        host::endian::store_be32(bytes.data() + extents + 4, c.height);
        EXPECT_EQ(support::decode_bytes(bytes).error, c.expected);
    }
    EXPECT_EQ(support::decode_bytes(original, host::Limits{45 * 27 - 1}).error, Error::too_large);
    EXPECT_EQ(support::decode_bytes(original, host::Limits{45 * 27}).error, Error::none);
}

TEST(AvifReaderDamage, TruncatedAndBrokenFilesAreCorrupt)
{
    support::TempDir dir;
    const auto bytes = support::read_bytes(
        avifenc(dir, {support::write_source_png(dir, "source", {.alpha = SourceAlpha::binary})}, {}));
    for (size_t keep : {size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt) << "kept " << keep << " bytes";
    }
}

TEST(AvifReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path small = support::write_source_png(dir, "small", {.width = 8, .height = 6});
    const fs::path masked =
        support::write_source_png(dir, "masked", {.width = 6, .height = 4, .alpha = SourceAlpha::binary});
    // The picture as shown and a grid: their properties, references and item lists, read beside libavif.
    const fs::path wide = support::write_source_png(dir, "wide", {.width = 128, .height = 64});
    for (const auto& file :
         {avifenc(dir, {small}, {"--min", "40", "--max", "50"}, "small.avif"),
          avifenc(dir, {masked}, {"-d", "10", "--min", "40", "--max", "50"}, "alpha.avif"),
          avifenc(dir, {masked}, {"--min", "50", "--max", "60", "--crop", "1,1,4,2", "--irot", "1", "--imir", "0"},
                  "turned.avif"),
          avifenc(dir, {wide}, {"--min", "60", "--max", "63", "--grid", "2x1"}, "grid.avif")}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(file)), "");
    }
}

}  // namespace

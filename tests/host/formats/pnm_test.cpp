#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/bounds.h"
#include "support/reference.h"

namespace {

using host::Error;
using Layout = host::Picture::Layout;

std::vector<uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

bool have_netpbm()
{
    return support::have_program("pamfunc") && support::have_program("pamdepth");
}

std::vector<std::filesystem::path> corpus_files()
{
    std::vector<std::filesystem::path> files;
    // Listed while the tests are registered, so a missing corpus must not throw; it leaves no cases.
    std::error_code missing;
    for (const char* folder : {"netpbm", "pam"})
        for (const auto& entry : std::filesystem::directory_iterator(support::corpus_dir() / folder, missing))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The corpus's broken files, and how we refuse each; every other file must decode as netpbm does.
Error expected_failure(const std::string& name)
{
    if (name == "unsupported_depth.pam")
        return Error::unsupported;
    if (name.starts_with("invalid_") || name == "non_matching_tuple_type.pam" ||
        name == "value_greater_than_maxval.pam")
        return Error::corrupt;
    return Error::none;
}

class PnmReaderCorpus : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(PnmReaderCorpus, MatchesNetpbm)
{
    if (!have_netpbm())
        GTEST_SKIP() << "netpbm is not installed";
    const auto& file = GetParam();
    const auto decoded = support::decode_file(file);
    const auto reference = support::reference_pnm(file);
    const Error expected = expected_failure(file.filename().string());
    if (expected != Error::none) {
        EXPECT_FALSE(reference) << "netpbm reads a file we refuse";
        EXPECT_EQ(decoded.error, expected);
        return;
    }
    ASSERT_TRUE(reference) << "netpbm cannot read it";
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, file.extension() == ".pam" ? "PAM" : "PNM");
    EXPECT_TRUE(decoded.image == *reference) << support::first_difference(decoded.image, *reference);
}

std::string file_test_name(const testing::TestParamInfo<std::filesystem::path>& file)
{
    std::string name = file.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, PnmReaderCorpus, testing::ValuesIn(corpus_files()), file_test_name);

// A file we read, the shape of the store it must give, and every pixel's RGBA.
struct GoodFixture {
    const char* name;
    std::string file;
    Layout layout;
    uint8_t depth;
    uint8_t masking;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rgba;
    bool netpbm_reads = true;
};

// A file we refuse, and how.
struct BadFixture {
    const char* name;
    std::string file;
    Error error;
    bool netpbm_reads = false;
};

void PrintTo(const GoodFixture& fixture, std::ostream* out)
{
    *out << fixture.name;
}

void PrintTo(const BadFixture& fixture, std::ostream* out)
{
    *out << fixture.name;
}

template <typename Fixture>
std::string fixture_name(const testing::TestParamInfo<Fixture>& fixture)
{
    return fixture.param.name;
}

// Whether netpbm reads these bytes, and if so, as what.
std::optional<support::Image> netpbm_reading(const std::string& file)
{
    const support::TempDir dir;
    const auto path = dir / "fixture";
    support::write_bytes(path, bytes_of(file));
    return support::reference_pnm(path);
}

std::string operator""_s(const char* text, size_t size)
{
    return {text, size};
}

const GoodFixture GOOD[] = {
    // Plain forms: comments between header numbers, after a number with no space, and inside the
    // raster; PBM digits need no space between them; 1 is black.
    {"plain_pbm_comments",
     "P1\n# made by hand\n3 2 # size\n1 0 1\n0#x\n10",
     Layout::chunky,
     1,
     0,
     3,
     2,
     {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    {"plain_pgm_maxval_1", "P2 2 1 1\n0 1\n", Layout::chunky, 1, 0, 2, 1, {0, 0, 0, 255, 255, 255, 255, 255}},
    // netpbm wants white space after the last plain sample; we take the end of the file as its end.
    {"plain_last_sample_at_end_of_file",
     "P2 2 1 9\n0 9",
     Layout::chunky,
     4,
     0,
     2,
     1,
     {0, 0, 0, 255, 255, 255, 255, 255},
     false},
    {"plain_ppm_comment_in_raster", "P3\n1 1\n255\n10 # red\n20 30\n", Layout::argb, 24, 0, 1, 1, {10, 20, 30, 255}},
    {"raw_pbm_row_padding", "P4\n3 2\n\xA0\xFF"_s, Layout::chunky, 1, 0, 3, 2, {0, 0, 0, 255, 255, 255, 255, 255,
                                                                                0, 0, 0, 255, 0,   0,   0,   255,
                                                                                0, 0, 0, 255, 0,   0,   0,   255}},
    // 255 is a multiple of 15, so every sample scales exactly: 1 to 17, 7 to 119.
    {"raw_pgm_maxval_15",
     "P5 4 1 15\n\x00\x01\x07\x0F"_s,
     Layout::chunky,
     4,
     0,
     4,
     1,
     {0, 0, 0, 255, 17, 17, 17, 255, 119, 119, 119, 255, 255, 255, 255, 255}},
    {"raw_pgm_maxval_255",
     "P5 3 1 255\n\x00\x80\xFF"_s,
     Layout::chunky,
     8,
     0,
     3,
     1,
     {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    // Two bytes a sample above 255: 1/256 rounds to 1 (truncation gives 0), 255/256 to 254.
    {"raw_pgm_maxval_256",
     "P5 4 1 256\n\x00\x01\x00\x80\x00\xFF\x01\x00"_s,
     Layout::chunky,
     8,
     0,
     4,
     1,
     {1, 1, 1, 255, 128, 128, 128, 255, 254, 254, 254, 255, 255, 255, 255, 255}},
    // 128/65535 of 255 is 0.498 and 129/65535 is 0.502; 0x8080 is exactly 128 and 0x7FFF just under.
    {"raw_ppm_maxval_65535",
     "P6 2 1 65535\n\x00\x80\x00\x81\x80\x80\x7F\xFF\xFF\xFF\x00\x00"_s,
     Layout::argb,
     24,
     0,
     2,
     1,
     {0, 1, 128, 255, 127, 255, 0, 255}},
    {"raw_ppm_comment_ends_header", "P6 1 1 255#c\nabc", Layout::argb, 24, 0, 1, 1, {'a', 'b', 'c', 255}},
    {"first_of_two_images", "P5 1 1 255\n\x10P5 1 1 255\n\x20"_s, Layout::chunky, 8, 0, 1, 1, {16, 16, 16, 255}},

    // PAM, each tuple type; BLACKANDWHITE is 1 for white, unlike PBM.
    {"pam_blackandwhite",
     "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"_s,
     Layout::chunky,
     1,
     0,
     2,
     1,
     {0, 0, 0, 255, 255, 255, 255, 255}},
    {"pam_blackandwhite_alpha",
     "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x00\x00\x01"_s,
     Layout::argb,
     32,
     4,
     2,
     1,
     {255, 255, 255, 0, 0, 0, 0, 255}},
    {"pam_grayscale",
     "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 100\nTUPLTYPE GRAYSCALE\nENDHDR\n\x32\x64"_s,
     Layout::chunky,
     7,
     0,
     2,
     1,
     {128, 128, 128, 255, 255, 255, 255, 255}},
    {"pam_grayscale_alpha",
     "P7\n# c\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x40\x80"_s,
     Layout::argb,
     32,
     4,
     1,
     1,
     {64, 64, 64, 128}},
    {"pam_rgb",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabc",
     Layout::argb,
     24,
     0,
     1,
     1,
     {'a', 'b', 'c', 255}},
    {"pam_rgb_alpha_16_bit",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n\xFF\xFF\x00\x81\x80\x80\x00\x80"_s,
     Layout::argb,
     32,
     4,
     1,
     1,
     {255, 1, 128, 0}},
    // With no type, or one we do not know, the depth decides.
    {"pam_no_tupltype_depth_2",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x10\x20"_s,
     Layout::argb,
     32,
     4,
     1,
     1,
     {16, 16, 16, 32}},
    {"pam_unknown_tupltype_depth_3",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE YCbCr\nENDHDR\nabc",
     Layout::argb,
     24,
     0,
     1,
     1,
     {'a', 'b', 'c', 255}},
};

const BadFixture BAD[] = {
    // Samples above maxval.
    {"raw_pgm_above_maxval", "P5 2 1 15\n\x0F\x10"_s, Error::corrupt},
    {"raw_pgm_16_bit_above_maxval", "P5 1 1 1000\n\x03\xE9"_s, Error::corrupt},
    {"plain_pgm_above_maxval", "P2 2 1 1\n1 2\n", Error::corrupt},
    {"plain_pbm_not_a_bit", "P1 2 1\n1 2\n", Error::corrupt},
    {"pam_above_maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 200\nTUPLTYPE RGB\nENDHDR\n\x00\xC9\x00"_s,
     Error::corrupt},
    // Broken headers.
    {"zero_width", "P6 0 1 255\n", Error::corrupt},
    {"pam_zero_height", "P7\nWIDTH 1\nHEIGHT 0\nDEPTH 3\nMAXVAL 255\nENDHDR\n", Error::corrupt},
    {"maxval_0", "P5 1 1 0\n\x00"_s, Error::corrupt},
    {"maxval_65536", "P5 1 1 65536\n\x00\x00"_s, Error::corrupt},
    // netpbm takes any one character after a number as its delimiter; the format asks for white space.
    {"size_not_white_space_separated", "P5 1x1 255\n\x00"_s, Error::corrupt, true},
    {"pam_no_endhdr", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", Error::corrupt},
    {"pam_no_maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n\x00"_s, Error::corrupt},
    {"pam_depth_0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n", Error::corrupt},
    // netpbm lets a type have more planes than it names; we want exactly the type's own count.
    {"pam_rgb_depth_4", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabcd", Error::corrupt, true},
    {"pam_blackandwhite_maxval_255",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00"_s, Error::corrupt},
    {"pam_unknown_depth_5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\nabcde", Error::unsupported},
    {"xv_thumbnail", "P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n1 1 255\n\x00"_s, Error::unsupported},
    // Sizes: over the limits, or more than the file holds (raw needs every byte, plain one a sample). A
    // raster more than 1024 times what the file holds is past the bound; one merely cut short is corrupt,
    // however much of it is lost.
    {"over_the_side_limit", "P6 70000 1 255\n", Error::too_large},
    {"raw_raster_short_by_one", "P6 2 1 255\nabcde", Error::corrupt},
    {"raw_ppm_cut_after_its_first_pixel", "P6 64 48 255\nabc", Error::corrupt},
    {"plain_ppm_cut_after_its_first_pixel", "P3 64 48 255\n1 2 3", Error::corrupt},
    {"raw_claims_far_more_than_the_file", "P5 16000 16000 255\n\x00"_s, Error::too_large},
    {"plain_claims_far_more_than_the_file", "P2 16000 16000 255\n0 0 0 0", Error::too_large},
    {"plain_pbm_short", "P1 3 3\n1 0 1 0 1 0 1 0", Error::corrupt},
};

class PnmReaderGood : public testing::TestWithParam<GoodFixture> {};

TEST_P(PnmReaderGood, Decodes)
{
    const GoodFixture& fixture = GetParam();
    const auto decoded = support::decode_bytes(bytes_of(fixture.file));
    ASSERT_EQ(decoded.error, Error::none);
    const auto& picture = decoded.picture;
    EXPECT_EQ(picture.layout, fixture.layout);
    EXPECT_EQ(picture.depth, fixture.depth);
    EXPECT_EQ(static_cast<uint8_t>(picture.masking), fixture.masking);
    EXPECT_EQ(picture.alpha, fixture.masking != 0);
    if (fixture.layout == Layout::chunky) {
        EXPECT_LE(picture.palette.size(), size_t{1} << fixture.depth);
    }
    const support::Image expected{fixture.width, fixture.height, fixture.rgba};
    EXPECT_TRUE(decoded.image == expected) << support::first_difference(decoded.image, expected);
}

// The expected pixels are netpbm's too, so they hold its rounding and its sense of black and white.
TEST_P(PnmReaderGood, AgreesWithNetpbm)
{
    const GoodFixture& fixture = GetParam();
    if (!have_netpbm())
        GTEST_SKIP() << "netpbm is not installed";
    const auto reference = netpbm_reading(fixture.file);
    if (!fixture.netpbm_reads) {
        EXPECT_FALSE(reference);
        return;
    }
    ASSERT_TRUE(reference);
    const support::Image expected{fixture.width, fixture.height, fixture.rgba};
    EXPECT_TRUE(*reference == expected) << support::first_difference(*reference, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PnmReaderGood, testing::ValuesIn(GOOD), fixture_name<GoodFixture>);

class PnmReaderBad : public testing::TestWithParam<BadFixture> {};

TEST_P(PnmReaderBad, Fails)
{
    const BadFixture& fixture = GetParam();
    EXPECT_EQ(support::decode_bytes(bytes_of(fixture.file)).error, fixture.error);
}

TEST_P(PnmReaderBad, NetpbmFailsToo)
{
    const BadFixture& fixture = GetParam();
    if (!have_netpbm())
        GTEST_SKIP() << "netpbm is not installed";
    EXPECT_EQ(netpbm_reading(fixture.file).has_value(), fixture.netpbm_reads);
}

INSTANTIATE_TEST_SUITE_P(Cases, PnmReaderBad, testing::ValuesIn(BAD), fixture_name<BadFixture>);

TEST(PnmReaderLimits, SizeIsCheckedBeforeTheRaster)
{
    // 2000 × 2000 passes the default limits but not a smaller pixel budget, even with a full raster.
    std::string file = "P5 2000 2000 255\n";
    file.append(size_t{2000} * 2000, '\x7F');
    EXPECT_EQ(support::decode_bytes(bytes_of(file)).error, Error::none);
    EXPECT_EQ(support::decode_bytes(bytes_of(file), host::Limits{1u << 20}).error, Error::too_large);
}

TEST(PnmReaderLimits, RastersTheFileCannotCarryAreTooLarge)
{
    // A raster short of its header is a file cut short (corrupt) up to 1024 times the file's bytes: the
    // widest row within that is corrupt, one pixel more is past the bound. Widths are written with leading
    // zeros so that the file's size stays put; PBM's are 8 rows high, to stay within the side limit.
    struct Case {
        const char* name;
        std::string magic, maxval, raster;
        uint64_t (*least)(uint64_t width);  // the bytes the rows of `width` pixels take at least
        std::string height = " 1";
    };
    const Case cases[] = {
        {"raw_grey", "P5", " 255", "\x01\x02", [](uint64_t w) { return w; }},
        {"raw_grey_16_bit", "P5", " 65535", "\x01\x02", [](uint64_t w) { return 2 * w; }},
        {"raw_rgb", "P6", " 255", "\x01\x02\x03", [](uint64_t w) { return 3 * w; }},
        {"raw_bits", "P4", "", "\x01", [](uint64_t w) { return (w + 7) / 8 * 8; }, " 8"},
        {"plain_bits_need_no_separators", "P1", "", "0101", [](uint64_t w) { return w; }},
        {"plain_grey_last_sample_at_the_end", "P2", " 255", "1 2 3", [](uint64_t w) { return 2 * w - 1; }},
        {"plain_rgb", "P3", " 255", "1 2 3 ", [](uint64_t w) { return 6 * w - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file_of = [&](uint64_t width) {
            std::string digits = std::to_string(width);
            return bytes_of(c.magic + " " + std::string(6 - digits.size(), '0') + digits + c.height + c.maxval + "\n" +
                            c.raster);
        };
        const uint64_t size = file_of(1).size();
        uint64_t fits = 1;
        while (c.least(fits + 1) <= size * host::bounds::NETPBM_CUT_SHORT_RATIO)
            fits++;
        EXPECT_EQ(support::decode_bytes(file_of(fits)).error, Error::corrupt);
        EXPECT_EQ(support::decode_bytes(file_of(fits + 1)).error, Error::too_large);
    }
}

TEST(PnmReaderSweep, MalformedFilesFailCleanly)
{
    const std::vector<std::vector<uint8_t>> files = {
        bytes_of("P1\n# c\n3 2\n1 0 1\n0 1 0\n"),
        support::read_bytes(support::corpus_dir() / "netpbm" / "pbm_binary.pbm"),
        bytes_of("P6\n2 2\n65535\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"
                 "\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18"_s),
        support::read_bytes(support::corpus_dir() / "pam" / "simple_rgba_maxval_65535.pam"),
        support::read_bytes(support::corpus_dir() / "pam" / "simple_blackandwhite_alpha.pam"),
    };
    for (const auto& file : files) {
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(support::decode_bytes(file).error, Error::none);
        EXPECT_EQ(support::sweep_malformed(file), "");
    }
}

}  // namespace

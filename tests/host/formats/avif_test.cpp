// The AVIF reader against avifdec: depths, ranges, matrices, chroma layouts, alpha, grids and sequences;
// the container's claims against the limits and the AV1 stream, and broken files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/endian.h"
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
    const auto result = support::run({"avifdec", "-d", "8", file.string(), png.string()});
    if (result.status != 0)
        return std::nullopt;
    return support::reference_png(png);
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
    const fs::path opaque = support::write_source_png(dir, "opaque", {.wide = true});
    const fs::path graded = support::write_source_png(dir, "graded", {.alpha = SourceAlpha::gradient, .wide = true});
    const fs::path grey = support::write_source_png(dir, "grey", {.grey = true});
    struct Case {
        const char* what;
        const fs::path& source;
        std::vector<std::string> options;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"8-bit 4:2:0", opaque, {"-d", "8"}, false},
        {"10-bit 4:2:0", opaque, {"-d", "10"}, false},
        {"12-bit 4:4:4", opaque, {"-d", "12", "-y", "444"}, false},
        {"8-bit 4:2:2, limited range", opaque, {"-d", "8", "-y", "422", "-r", "limited"}, false},
        {"10-bit, full range", opaque, {"-d", "10", "-r", "full"}, false},
        {"BT.601 matrix", opaque, {"--cicp", "1/13/6"}, false},
        {"BT.2020 matrix, limited range", opaque, {"--cicp", "9/13/9", "-r", "limited", "-d", "10"}, false},
        {"identity matrix", opaque, {"--cicp", "1/13/0", "-y", "444"}, false},
        {"monochrome", grey, {"-y", "400"}, false},
        {"lossless", opaque, {"--lossless", "-d", "8"}, false},
        {"8-bit alpha", graded, {"-d", "8"}, true},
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
    for (const auto& file : {avifenc(dir, {small}, {"--min", "40", "--max", "50"}, "small.avif"),
                             avifenc(dir, {masked}, {"-d", "10", "--min", "40", "--max", "50"}, "alpha.avif")}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(file)), "");
    }
}

}  // namespace

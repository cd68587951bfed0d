#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "store/picture.h"
#include "support/allocation_sweep.h"
#include "support/bombs.h"
#include "support/reference.h"

namespace {

namespace fs = std::filesystem;
using host::Error;
using host::Picture;

void expect_matches_djpeg(const fs::path& file)
{
    SCOPED_TRACE(file.filename().string());
    const auto expected = support::reference_jpeg(file);
    ASSERT_TRUE(expected) << "djpeg cannot read it";
    const auto decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "JPEG");
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);

    const Picture& picture = decoded.picture;
    EXPECT_EQ(static_cast<uint8_t>(picture.masking), 0);
    EXPECT_FALSE(picture.alpha);
    if (picture.layout == Picture::Layout::chunky) {
        EXPECT_EQ(picture.depth, 8);
        ASSERT_EQ(picture.palette.size(), 256u);
        EXPECT_EQ(picture.palette[200].r, 200);
    } else {
        EXPECT_EQ(picture.layout, Picture::Layout::argb);
        EXPECT_EQ(picture.depth, 24);
    }
}

// A picture with edges, gradients and a size that leaves partial blocks in both directions, so that
// upsampling and the last row and column of blocks are exercised.
fs::path write_source_ppm(const support::TempDir& dir)
{
    constexpr uint32_t width = 45, height = 27;
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            bytes.push_back(static_cast<uint8_t>(x * 255 / width));
            bytes.push_back(static_cast<uint8_t>((x / 4 + y / 3) % 2 ? 230 : 20));
            bytes.push_back(static_cast<uint8_t>((x * y * 7) & 0xFF));
        }
    const fs::path path = dir / "source.ppm";
    support::write_bytes(path, bytes);
    return path;
}

std::vector<fs::path> corpus_jpegs()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(support::corpus_dir() / "jpeg"))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    return files;
}

TEST(JpegReaderCorpus, EveryFileMatchesDjpeg)
{
    const auto files = corpus_jpegs();
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files)
        expect_matches_djpeg(file);
}

TEST(JpegReaderEncoded, EveryCjpegVariantMatchesDjpeg)
{
    support::TempDir dir;
    const fs::path source = write_source_ppm(dir);
    const std::vector<std::vector<std::string>> variants = {
        {"-baseline"},      {"-progressive"},
        {"-grayscale"},     {"-grayscale", "-progressive"},
        {"-restart", "1"},  {"-restart", "1", "-progressive"},
        {"-arithmetic"},    {"-sample", "1x1"},
        {"-sample", "2x1"}, {"-sample", "1x2"},
        {"-sample", "2x2"}, {"-sample", "4x1"},
        {"-sample", "4x2"}, {"-sample", "1x1,2x2,1x1"},
        {"-rgb"},           {"-quality", "10"},
    };
    int index = 0;
    for (const auto& options : variants) {
        const fs::path out = dir / ("v" + std::to_string(index++) + ".jpg");
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", out.string(), source.string()});
        const auto made = support::run(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options[1] : ""));
        expect_matches_djpeg(out);
    }
}

// Writes a flat picture as CMYK samples with libjpeg itself, with or without Adobe's marker.
fs::path write_cmyk(const support::TempDir& dir, const char* name, const uint8_t (&ink)[4], bool adobe)
{
    constexpr JDIMENSION width = 16, height = 8;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    for (JDIMENSION x = 0; x < width; x++)
        row.insert(row.end(), ink, ink + 4);
    while (cinfo.next_scanline < height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const fs::path path = dir / name;
    support::write_bytes(path, {buffer, size});
    std::free(buffer);
    return path;
}

TEST(JpegReaderCmyk, AdobeInvertedInksMatchDjpeg)
{
    support::TempDir dir;
    // ImageMagick writes Adobe YCCK; libjpeg writes Adobe CMYK with transform 0.
    const fs::path ycck = dir / "ycck.jpg";
    const auto made =
        support::run({"/usr/bin/convert", write_source_ppm(dir).string(), "-colorspace", "CMYK", ycck.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    expect_matches_djpeg(ycck);
    expect_matches_djpeg(write_cmyk(dir, "adobe.jpg", {255, 0, 0, 255}, true));
}

TEST(JpegReaderCmyk, PlainAndAdobeInksGiveTheSameColour)
{
    // Full magenta and yellow, no cyan, no black: red. Adobe stores those inks inverted.
    support::TempDir dir;
    for (bool adobe : {false, true}) {
        SCOPED_TRACE(adobe ? "Adobe" : "plain");
        const uint8_t plain[4] = {0, 255, 255, 0};
        const uint8_t inverted[4] = {255, 0, 0, 255};
        const auto decoded = support::decode_file(write_cmyk(dir, "cmyk.jpg", adobe ? inverted : plain, adobe));
        ASSERT_EQ(decoded.error, Error::none);
        ASSERT_EQ(decoded.picture.layout, Picture::Layout::argb);
        for (size_t i = 0; i < decoded.image.rgba.size(); i += 4) {
            ASSERT_GE(decoded.image.rgba[i], 253) << "pixel " << i / 4;
            ASSERT_LE(decoded.image.rgba[i + 1], 2) << "pixel " << i / 4;
            ASSERT_LE(decoded.image.rgba[i + 2], 2) << "pixel " << i / 4;
            ASSERT_EQ(decoded.image.rgba[i + 3], 255);
        }
    }
}

// The offset of the first byte after marker `marker`'s two bytes, or npos.
size_t find_marker(const std::vector<uint8_t>& bytes, uint8_t marker)
{
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker)
            return i + 2;
    return std::string::npos;
}

TEST(JpegReaderDamage, TruncatedScanDataIsCorrupt)
{
    // A cut just past the header leaves the tuba files a few hundred bytes for 4096 blocks in each
    // component: fewer bits than blocks, which the bound refuses before libjpeg sees the data.
    const std::pair<const char*, Error> files[] = {{"tuba.jpg", Error::too_large},
                                                   {"tuba_restart_prog.jpg", Error::too_large},
                                                   {"grayscale_sample0.jpg", Error::corrupt}};
    for (const auto& [name, early] : files) {
        SCOPED_TRACE(name);
        auto bytes = support::read_bytes(support::corpus_dir() / "jpeg" / name);
        const size_t scan = find_marker(bytes, 0xDA);
        ASSERT_NE(scan, std::string::npos);
        // Past the header and into the entropy-coded data, where libjpeg would pad with grey.
        for (size_t keep : {scan + 20, (scan + bytes.size()) / 2, bytes.size() - 2}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_EQ(support::decode_bytes(cut).error, keep == scan + 20 ? early : Error::corrupt)
                << "kept " << keep << " bytes";
        }
    }
}

TEST(JpegReaderDamage, StrayBytesBetweenMarkersAreHarmless)
{
    const fs::path file = support::corpus_dir() / "jpeg" / "subsampling_420.jpg";
    auto bytes = support::read_bytes(file);
    const size_t table = find_marker(bytes, 0xDB);
    ASSERT_NE(table, std::string::npos);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(table - 2), {0x12, 0x34, 0x56});
    const auto decoded = support::decode_bytes(bytes);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.image == support::decode_file(file).image);
}

TEST(JpegReaderDamage, HeaderProblems)
{
    const auto original = support::read_bytes(support::corpus_dir() / "jpeg" / "subsampling_420.jpg");
    const size_t sof = find_marker(original, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // SOF0: length (2), precision, height (2), width (2).
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        Error expected;
    };
    const std::vector<Case> cases = {
        {"12-bit samples", sof + 2, {12}, Error::unsupported},
        {"lossless process", sof - 1, {0xC3}, Error::unsupported},
        {"zero height", sof + 3, {0, 0}, Error::corrupt},
        {"40000 x 40000", sof + 3, {0x9C, 0x40, 0x9C, 0x40}, Error::too_large},
        {"65535 x 65535", sof + 3, {0xFF, 0xFF, 0xFF, 0xFF}, Error::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(support::decode_bytes(bytes).error, c.expected);
    }
}

TEST(JpegReaderLimits, PixelLimitIsCheckedBeforeDecoding)
{
    const auto file = support::corpus_dir() / "jpeg" / "tuba.jpg";
    const auto whole = support::decode_file(file);
    ASSERT_EQ(whole.error, Error::none);
    const uint64_t pixels = uint64_t{whole.picture.width} * whole.picture.height;
    EXPECT_EQ(support::decode_file(file, host::Limits{pixels - 1}).error, Error::too_large);
    EXPECT_EQ(support::decode_file(file, host::Limits{pixels}).error, Error::none);
}

// The file up to the end of its first scan's data, then the end of the picture.
std::vector<uint8_t> first_scan_only(std::vector<uint8_t> bytes)
{
    const size_t scan = find_marker(bytes, 0xDA);
    size_t at = scan + (size_t{bytes[scan]} << 8 | bytes[scan + 1]);
    // The data ends at the first marker that is neither a stuffed 0xFF nor a restart.
    auto ends_here = [&bytes](size_t i) {
        return bytes[i] == 0xFF && bytes[i + 1] != 0x00 && (bytes[i + 1] < 0xD0 || bytes[i + 1] > 0xD7);
    };
    while (at + 1 < bytes.size() && !ends_here(at))
        at++;
    bytes.resize(at);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

// Huffman-coded data holds at least a bit for each block of the component with the fewest: a picture
// one column of those blocks past that is refused before libjpeg sees its data, one at it is left to
// libjpeg, which finds the data short. Arithmetic coding has no such floor.
TEST(JpegReaderLimits, HuffmanDataCarriesABitForEachBlockAtLeast)
{
    using support::JpegCoding;
    struct Case {
        const char* what;
        bool grey;
        JpegCoding coding;
        uint32_t block;  // the picture's pixels across one block of its component with the fewest
        Error past;      // one column of those blocks past the bound
    };
    const Case cases[] = {
        {"greyscale", true, JpegCoding::baseline, 8, Error::too_large},
        {"colour, chroma at half", false, JpegCoding::baseline, 16, Error::too_large},
        {"progressive colour", false, JpegCoding::progressive, 16, Error::too_large},
        {"arithmetic", true, JpegCoding::arithmetic, 8, Error::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t bytes = support::jpeg_bomb(16, 16, c.grey, c.coding).size();
        // Eight rows of blocks, one column for each byte: a bit for each block.
        const auto height = static_cast<uint16_t>(8 * c.block);
        const auto at = static_cast<uint16_t>(bytes * c.block);
        EXPECT_EQ(support::decode_bytes(support::jpeg_bomb(at, height, c.grey, c.coding)).error, Error::corrupt);
        const auto past = static_cast<uint16_t>(at + c.block);
        EXPECT_EQ(support::decode_bytes(support::jpeg_bomb(past, height, c.grey, c.coding)).error, c.past);
    }
}

// A flat grey picture, a block a bit in a progressive file of its first scan alone, is as tight as Huffman
// coding gets: it stays inside the bound, as does an arithmetic-coded file far smaller than a bit a block.
TEST(JpegReaderLimits, TheTightestFilesWritersMakeAreInsideTheBound)
{
    support::TempDir dir;
    constexpr uint32_t side = 1024;
    constexpr uint64_t blocks = (side / 8) * (side / 8);
    const std::string header = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    std::vector<uint8_t> grey(header.begin(), header.end());
    grey.resize(grey.size() + side * side, 128);
    support::write_bytes(dir / "flat.pgm", grey);
    for (const char* coding : {"-progressive", "-arithmetic"}) {
        SCOPED_TRACE(coding);
        const fs::path written = dir / "flat.jpg";
        const auto made =
            support::run({"cjpeg", "-grayscale", coding, "-outfile", written.string(), (dir / "flat.pgm").string()});
        ASSERT_EQ(made.status, 0) << made.err;
        auto bytes = support::read_bytes(written);
        if (std::string(coding) == "-progressive")
            bytes = first_scan_only(bytes);
        const support::Decoded decoded = support::decode_bytes(bytes);
        ASSERT_EQ(decoded.error, Error::none) << bytes.size() << " bytes";
        EXPECT_EQ(decoded.picture.width, side);
        EXPECT_TRUE(std::all_of(decoded.picture.pixels.span().begin(), decoded.picture.pixels.span().end(),
                                [](uint8_t level) { return level == 128; }));
        if (std::string(coding) == "-progressive") {
            EXPECT_LT(bytes.size() * 8, blocks * 110 / 100) << "a bit a block, and the header";
        } else {
            EXPECT_LT(bytes.size() * 8, blocks) << "fewer bits than blocks, which a Huffman-coded file cannot be";
        }
    }
}

// Every request of libjpeg's memory manager is counted, the row and virtual arrays too; failing any one
// gives no_memory, and the store's own block as well.
TEST(JpegReaderMemory, EveryCountedAllocationThatFailsIsNoMemory)
{
    for (const char* name : {"grayscale_sample0.jpg", "subsampling_420.jpg", "tuba_restart_prog.jpg"}) {
        SCOPED_TRACE(name);
        const auto sweep = support::sweep_allocation_faults(support::read_bytes(support::corpus_dir() / "jpeg" / name));
        EXPECT_EQ(sweep.fault, "");
        EXPECT_GT(sweep.allocations, 20u);
    }
}

TEST(JpegReaderMalformed, SweepOverSmallFiles)
{
    support::TempDir dir;
    const fs::path progressive = dir / "progressive.jpg";
    const auto made = support::run({"cjpeg", "-progressive", "-restart", "1", "-quality", "30", "-outfile",
                                    progressive.string(), write_source_ppm(dir).string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<fs::path> files = {support::corpus_dir() / "jpeg" / "grayscale_sample0.jpg",
                                         support::corpus_dir() / "jpeg" / "subsampling_420.jpg", progressive};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = support::read_bytes(file);
        EXPECT_EQ(support::sweep_malformed(bytes), "");
    }
}

}  // namespace

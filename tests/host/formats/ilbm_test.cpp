/*
 * Checks the ILBM reader on corpus files, on pictures written by ppmtoilbm and on FORMs put
 * together byte by byte. Pictures of the first two kinds go through decode_file or decode_bytes
 * and are compared with what ilbmtoppm makes of the same file, whole or only on the bits a HAM
 * value carries. Hand-made files instead have their exact pixels, planar rows or error code
 * written out beside them. Malformed and oversized files must end in the right error, and a final
 * sweep damages good files of several variants. Helpers that run ppmtoilbm write into a temporary
 * directory and reuse its file names, so each call replaces the previous input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support/iff_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using host::Picture;
using Layout = host::Picture::Layout;

// ---- building IFF files in code -------------------------------------------------------------------------

using support::iff::bmhd;
using support::iff::camg;
using support::iff::Chunk;
using support::iff::form;
using support::iff::put16;
using support::iff::put32;

// The chunks of a FORM, in order.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& file)
{
    // Starts at byte 12, past the four bytes each of "FORM", its size and the form type. Sizes are
    // taken as stored, so this is meant for well-formed files.
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= file.size();) {
        // IFF numbers are big-endian, whatever the byte order of the host.
        const uint32_t size =
            uint32_t{file[at + 4]} << 24 | uint32_t{file[at + 5]} << 16 | uint32_t{file[at + 6]} << 8 | file[at + 7];
        chunks.push_back({std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4),
                          std::vector<uint8_t>(file.begin() + static_cast<long>(at) + 8,
                                               file.begin() + static_cast<long>(at + 8 + size))});
        // A chunk of odd size is followed by one pad byte that its size does not count: size 3
        // moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

support::Decoded decode(const std::vector<uint8_t>& file)
{
    return support::decode_bytes(file);
}

std::filesystem::path corpus(const std::string& name)
{
    return support::corpus_dir() / "ilbm" / name;
}

// A picture whose colours are spread over the whole byte range, with `colours` different ones.
std::vector<uint8_t> make_ppm(uint32_t width, uint32_t height, uint32_t colours)
{
    // A binary PPM: a text header, then three bytes a pixel with no row padding.
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Pixels with equal c have equal colours, so the picture has at most `colours` of
            // them. With 12 colours, pixel (5, 1) gets 38 % 12 = 2.
            const uint32_t c = (x * 7 + y * 3) % colours;
            // 97 is odd, so c * 97 + 13 modulo 256 differs for every c below 256, and two
            // different c never give the same colour.
            ppm.push_back(static_cast<uint8_t>(c * 97 + 13));
            ppm.push_back(static_cast<uint8_t>(c * 41 + 200));
            // The unsigned subtraction may wrap; the cast keeps the low byte. c = 10 gives 255 -
            // 290 = -35, stored as 221.
            ppm.push_back(static_cast<uint8_t>(255 - c * 29));
        }
    return ppm;
}

// A mask with a little of everything: whole bytes clear and set, and single pixels either way.
std::string make_mask(uint32_t width, uint32_t height)
{
    // Plain-text PBM, one digit a pixel. In row 0, pixels 0 to 7 and 24 to 31 are 0 by the first
    // condition, and 10, 15 and 20 are single 0s by the second. The second condition can only hold
    // in rows 0 to 4.
    std::string pbm = "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            pbm += ((x / 8 + y) % 3 == 0 || x % 5 == y) ? "0 " : "1 ";
    return pbm;
}

// Writes a generated picture through ppmtoilbm with `options`; empty when the converter refused.
std::vector<uint8_t> ppmtoilbm(const support::TempDir& dir, uint32_t width, uint32_t height, uint32_t colours,
                               std::vector<std::string> options)
{
    // The picture and the mask are both written on every call, even when no option names the mask.
    // The ILBM is the converter's standard output.
    const auto ppm = make_ppm(width, height, colours);
    support::write_bytes(dir / "in.ppm", ppm);
    const std::string mask = make_mask(width, height);
    support::write_bytes(dir / "mask.pbm", std::vector<uint8_t>(mask.begin(), mask.end()));
    std::vector<std::string> argv{"ppmtoilbm"};
    // The word MASK in the options stands for the mask's path. The tables of cases are built
    // before any temporary directory exists, so they cannot hold the path itself.
    for (std::string& option : options)
        argv.push_back(option == "MASK" ? (dir / "mask.pbm").string() : option);
    // The input file comes after all the options, as netpbm programs expect it.
    argv.push_back((dir / "in.ppm").string());
    support::CommandResult result = support::run(argv);
    // An empty result is the only sign of refusal, so callers must check for it before decoding.
    if (result.status != 0)
        return {};
    return result.out;
}

// ---- real files -----------------------------------------------------------------------------------------

void expect_reference(const std::filesystem::path& file)
{
    // A failed ASSERT leaves only this function: the calling test goes on with its own checks, so
    // those must not rely on this one having passed.
    const support::Decoded decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none) << file;
    EXPECT_STREQ(decoded.format, "ILBM");
    const auto expected = support::reference_ilbm(file);
    ASSERT_TRUE(expected) << "ilbmtoppm could not read " << file;
    EXPECT_TRUE(decoded.image == *expected) << file << ": " << support::first_difference(decoded.image, *expected);
}

struct CorpusCase {
    const char* file;
    Layout layout;
    uint32_t depth;
};

// googletest calls this to name the case in failure messages; without it, it would print the raw
// bytes of the struct.
void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.file;
}

class IlbmReaderCorpus : public testing::TestWithParam<CorpusCase> {};

// expect_reference holds the pixels to netpbm. The second decoding is for what pixels cannot show:
// whether the picture stayed planar or chunky, and its depth.
TEST_P(IlbmReaderCorpus, MatchesNetpbm)
{
    const auto path = corpus(GetParam().file);
    expect_reference(path);
    const support::Decoded decoded = support::decode_file(path);
    EXPECT_EQ(decoded.picture.layout, GetParam().layout);
    EXPECT_EQ(decoded.picture.depth, GetParam().depth);
    EXPECT_FALSE(decoded.picture.alpha);
}

INSTANTIATE_TEST_SUITE_P(Files, IlbmReaderCorpus,
                         testing::Values(CorpusCase{"sample-ilbm-8bit-compressed.iff", Layout::planar, 8},
                                         CorpusCase{"sample-ilbm-8bit-uncompressed.iff", Layout::planar, 8},
                                         CorpusCase{"sample-pbm.iff", Layout::chunky, 8},
                                         CorpusCase{"sample-ehb.iff", Layout::planar, 6}),
                         [](const auto& param_info) {
                             // googletest takes only letters, digits and underscores in a test
                             // name, and names in a suite must differ.
                             // "sample-ilbm-8bit-compressed.iff" becomes
                             // "sample_ilbm_8bit_compressed"; a new file must differ from the
                             // others before its first dot.
                             std::string name = param_info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Hold-and-modify gives a channel a 4-bit (HAM6) or 6-bit (HAM8) value. The format defines it as the
// whole colour component of the 12-bit OCS palette, and HAM8 as the top six bits of an AGA component; we
// widen the value by repeating its bits (v * 17, (v << 2) | (v >> 4)), the same widening as a 4-bit
// CMAP, so a full-scale value is 255 and a pixel never depends on low bits it cannot see. ilbmtoppm
// instead keeps the low bits of the pixel to the left, as the AGA chip does when it shows a HAM picture.
// (ffmpeg is not installed here to compare.) The two agree on the bits the modify value gives, so we
// hold the HAM files to netpbm on those and check our widening exactly on fixtures of our own.
void expect_ham_matches_netpbm(const std::filesystem::path& file, uint32_t value_bits)
{
    // `value_bits` is the width of a modify value: 4 for HAM6, 6 for HAM8. It must be from 1 to 8
    // for the shift below to make sense.
    const support::Decoded decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none) << file;
    EXPECT_EQ(decoded.picture.layout, Layout::argb);
    const auto expected = support::reference_ilbm(file);
    ASSERT_TRUE(expected) << file;
    ASSERT_EQ(decoded.image.width, expected->width);
    ASSERT_EQ(decoded.image.height, expected->height);
    // Drops the bits on which the two widenings differ. With 4 bits the shift is 4, so 0xFF and
    // 0xF3 both compare as 0xF; with 6 bits it is 2.
    const auto shift = 8 - value_bits;
    for (size_t i = 0; i < expected->rgba.size(); i++) {
        // Alpha is never a modify value, so it is compared on all 8 bits.
        const bool is_alpha = i % 4 == 3;
        const int got = is_alpha ? decoded.image.rgba[i] : decoded.image.rgba[i] >> shift;
        const int want = is_alpha ? expected->rgba[i] : expected->rgba[i] >> shift;
        ASSERT_EQ(got, want) << file << ": pixel " << i / 4 % expected->width << ", " << i / 4 / expected->width
                             << " channel " << i % 4;
    }
}

TEST(IlbmReaderCorpusHam, MatchesNetpbmOnTheModifiedBits)
{
    expect_ham_matches_netpbm(corpus("sample-ham.iff"), 4);
    expect_ham_matches_netpbm(corpus("sample-ham8.iff"), 6);
    // Despite its name, this file is held to the reference on the top six bits only, like a HAM8
    // picture.
    expect_ham_matches_netpbm(corpus("sample-24bit.iff"), 6);
}

// netpbm cannot read ACBM, so the same planes are laid out as an ILBM for it.
TEST(IlbmReaderCorpusAcbm, MatchesTheSamePlanesAsAnIlbm)
{
    const auto acbm = support::read_bytes(corpus("sample-8bit.acbm"));
    std::vector<Chunk> chunks = chunks_of(acbm);
    const Chunk* header = nullptr;
    // The pointer stays good through the loop below, which replaces an element in place and never
    // adds to or removes from the vector.
    for (Chunk& chunk : chunks)
        if (chunk.id == "BMHD")
            header = &chunk;
    ASSERT_NE(header, nullptr);
    // In a BMHD the width is in bytes 0 and 1, the height in 2 and 3, the number of planes in byte
    // 8.
    const uint32_t width = uint32_t{header->data[0]} << 8 | header->data[1];
    const uint32_t height = uint32_t{header->data[2]} << 8 | header->data[3];
    const uint32_t planes = header->data[8];
    // Each plane's row is padded to whole 16-bit words: 37 pixels take 3 words, 6 bytes.
    const uint32_t plane_bytes = (width + 15) / 16 * 2;
    for (Chunk& chunk : chunks) {
        if (chunk.id != "ABIT")
            continue;
        std::vector<uint8_t> body;
        // An ACBM holds each plane whole, one after the other; an ILBM holds row 0 of every plane,
        // then row 1 of every plane. With 100 rows, row 2 of plane 3 starts at (3 * 100 + 2) *
        // plane_bytes in the ABIT chunk, and is moved behind row 2 of planes 0 to 2.
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t p = 0; p < planes; p++) {
                const auto start = chunk.data.begin() + static_cast<long>((p * height + y) * plane_bytes);
                body.insert(body.end(), start, start + plane_bytes);
            }
        // The rows go in unpacked while the BMHD is passed on unchanged, so this works for a
        // sample whose header says its data is not compressed.
        chunk = {"BODY", body};
    }
    support::TempDir dir;
    support::write_bytes(dir / "same.iff", form("ILBM", chunks));

    const support::Decoded decoded = support::decode_bytes(acbm);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::planar);
    const auto expected = support::reference_ilbm(dir / "same.iff");
    ASSERT_TRUE(expected);
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
}

// No converter here reads the Atari ST's vertical-word compression, but the same logo is in the corpus
// as an 8-plane ILBM, 380 pixels wide to this one's 320: its 16 colours must match that picture's 256
// except for a few pixels of the anti-aliased edges.
TEST(IlbmReaderCorpusAtari, VerticalWordsGiveTheSameLogo)
{
    const support::Decoded atari = support::decode_file(corpus("sample-ilbm-4bit-compressed-atari.iff"));
    ASSERT_EQ(atari.error, Error::none);
    EXPECT_EQ(atari.picture.layout, Layout::planar);
    EXPECT_EQ(atari.picture.depth, 4);
    const auto logo = support::reference_ilbm(corpus("sample-ilbm-8bit-compressed.iff"));
    ASSERT_TRUE(logo);
    // The loops below index the logo with this picture's rows, so the heights must agree first.
    // The widths differ, so each picture's own width goes into its index and the left edges are
    // lined up.
    ASSERT_EQ(atari.image.height, logo->height);
    size_t far = 0;
    for (uint32_t y = 0; y < atari.image.height; y++)
        for (uint32_t x = 0; x < atari.image.width; x++)
            for (size_t c = 0; c < 3; c++)
                if (std::abs(atari.image.rgba[(size_t{y} * atari.image.width + x) * 4 + c] -
                             logo->rgba[(size_t{y} * logo->width + x) * 4 + c]) > 80) {
                    // Counts a pixel once, however many of its three components are more than 80
                    // apart; the break leaves the component loop only.
                    far++;
                    break;
                }
    // Fewer than one pixel in a hundred may differ: for 320 by 200 pixels, at most 639.
    EXPECT_LT(far, size_t{atari.image.width} * atari.image.height / 100);
}

// ---- pictures written by ppmtoilbm ----------------------------------------------------------------------

struct WrittenCase {
    std::string name;
    // Passed to ppmtoilbm in this order; "MASK" is replaced by the mask file's path.
    std::vector<std::string> options;
    // The number of colours asked of make_ppm, not a property of the written file.
    uint32_t colours;
    Layout layout;
    // For a planar picture the colour planes without the mask plane; for an argb one 24, or 32
    // when a mask has become alpha.
    uint32_t depth;
    // The decoded picture's number, not the header's: 0 for none, 2 for a transparent colour, 4
    // for a mask plane, which a BMHD marks with 1.
    uint8_t masking;
};

void PrintTo(const WrittenCase& c, std::ostream* os)
{
    *os << c.name;
}

class IlbmReaderPpmtoilbm : public testing::TestWithParam<WrittenCase> {};

// Pixels are compared through a file, since ilbmtoppm reads one. The same bytes are then decoded
// from memory to check the layout, and for planar pictures the row sizes as well.
TEST_P(IlbmReaderPpmtoilbm, MatchesNetpbm)
{
    const WrittenCase& c = GetParam();
    support::TempDir dir;
    // 37 pixels: rows that end inside a plane's second word.
    const auto file = ppmtoilbm(dir, 37, 5, c.colours, c.options);
    ASSERT_FALSE(file.empty()) << "ppmtoilbm refused";
    support::write_bytes(dir / "out.iff", file);
    expect_reference(dir / "out.iff");
    const support::Decoded decoded = support::decode_bytes(file);
    EXPECT_EQ(decoded.picture.layout, c.layout);
    EXPECT_EQ(decoded.picture.depth, c.depth);
    EXPECT_EQ(static_cast<uint8_t>(decoded.picture.masking), c.masking);
    EXPECT_EQ(decoded.picture.alpha, c.masking != 0);
    if (c.layout == Layout::planar) {
        // 37 pixels round up to three words, so 6 bytes a plane.
        EXPECT_EQ(decoded.picture.plane_bytes, 6u);
        // A mask plane is kept as one more plane in each row, so 3 planes and a mask make (3 + 1)
        // * 6 = 24 bytes. A transparent colour adds nothing.
        EXPECT_EQ(decoded.picture.row_bytes, (c.depth + (c.masking == 4 ? 1 : 0)) * 6);
    }
}

std::vector<WrittenCase> written_cases()
{
    std::vector<WrittenCase> cases{
        {"uncompressed", {"-nocompress"}, 12, Layout::planar, 4, 0},
        {"deep", {"-24force"}, 40, Layout::argb, 24, 0},
        {"deep_uncompressed", {"-24force", "-nocompress"}, 40, Layout::argb, 24, 0},
        {"mask_plane", {"-fixplanes", "3", "-mmethod", "maskplane", "-maskfile", "MASK"}, 8, Layout::planar, 3, 4},
        {"mask_plane_uncompressed",
         {"-fixplanes", "5", "-nocompress", "-mmethod", "maskplane", "-maskfile", "MASK"},
         20,
         Layout::planar,
         5,
         4},
        {"deep_mask_plane", {"-24force", "-mmethod", "maskplane", "-maskfile", "MASK"}, 40, Layout::argb, 32, 4},
        {"transparent_colour",
         {"-fixplanes", "4", "-mmethod", "transparentcolor", "-maskfile", "MASK"},
         10,
         Layout::planar,
         4,
         2},
    };
    // Covers every plane count from 1 to 8. The picture has 37 * 5 = 185 pixels, so 8 planes ask
    // for 185 colours rather than 256; -fixplanes keeps the plane count whatever the number of
    // colours.
    for (uint32_t planes = 1; planes <= 8; planes++)
        cases.push_back({"planes_" + std::to_string(planes),
                         {"-fixplanes", std::to_string(planes)},
                         std::min(1u << planes, 37u * 5u),
                         Layout::planar,
                         planes,
                         0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Options, IlbmReaderPpmtoilbm, testing::ValuesIn(written_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(IlbmReaderPpmtoilbmHam, MatchesNetpbmOnTheModifiedBits)
{
    support::TempDir dir;
    // Two planes are control bits, which leaves 6 - 2 = 4 and 8 - 2 = 6 bits for the value.
    for (auto [option, value_bits] : {std::pair{"-ham6", 4u}, std::pair{"-ham8", 6u}}) {
        const auto file = ppmtoilbm(dir, 37, 5, 150, {option});
        ASSERT_FALSE(file.empty());
        support::write_bytes(dir / "ham.iff", file);
        expect_ham_matches_netpbm(dir / "ham.iff", value_bits);
    }
}

// ---- the content of one pixel row -----------------------------------------------------------------------

// One plane of 16 pixels is two bytes per row.
struct RunCase {
    const char* name;
    uint32_t planes;
    uint32_t height;
    // The packed BODY, byte for byte.
    std::vector<uint8_t> body;
    Error error;
    std::vector<uint8_t> rows;  // the decoded planar rows when there is no error
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class IlbmReaderByteRun1 : public testing::TestWithParam<RunCase> {};

// Compares the stored planar rows rather than colours, so a wrong byte cannot hide behind the
// palette.
TEST_P(IlbmReaderByteRun1, DecodesOrRefuses)
{
    const RunCase& c = GetParam();
    const auto decoded = decode(form("ILBM", {bmhd(16, c.height, c.planes, 0, 1), {"BODY", c.body}}));
    ASSERT_EQ(decoded.error, c.error);
    if (c.error == Error::none) {
        EXPECT_EQ(std::vector<uint8_t>(decoded.picture.pixels.data(),
                                       decoded.picture.pixels.data() + decoded.picture.pixels.size()),
                  c.rows);
    }
}

// A command byte below 0x80 copies that many bytes plus one, one above 0x80 repeats the next byte
// 257 - n times, and 0x80 does nothing. In the first case 0x01 copies A5 5A and 0xFF repeats 3C
// 257 - 255 = 2 times. In repeat_past_row_end, 0xFD gives 4 bytes: just what both rows need
// together, yet refused because a run may not go from one row into the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, IlbmReaderByteRun1,
    testing::Values(
        RunCase{"literal_and_repeat", 1, 2, {0x01, 0xA5, 0x5A, 0xFF, 0x3C}, Error::none, {0xA5, 0x5A, 0x3C, 0x3C}},
        RunCase{"no_op_is_skipped", 1, 1, {0x80, 0x80, 0x01, 0x12, 0x34}, Error::none, {0x12, 0x34}},
        // Writers compress each plane on its own; a run over a plane boundary inside the row is harmless.
        RunCase{"run_across_planes", 2, 1, {0xFD, 0x77}, Error::none, {0x77, 0x77, 0x77, 0x77}},
        RunCase{"repeat_past_row_end", 1, 2, {0xFD, 0x77}, Error::corrupt, {}},
        RunCase{"literal_past_row_end", 1, 2, {0x02, 1, 2, 3, 0x01, 4, 5}, Error::corrupt, {}},
        RunCase{"literal_past_body_end", 1, 1, {0x01, 0x12}, Error::corrupt, {}},
        RunCase{"repeat_without_its_byte", 1, 1, {0xFF}, Error::corrupt, {}},
        RunCase{"body_ends_before_last_row", 1, 3, {0x01, 1, 2, 0x01, 3, 4}, Error::corrupt, {}},
        RunCase{"only_no_ops", 1, 1, {0x80, 0x80}, Error::corrupt, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Rows wide enough for many runs of the longest length: every length from 1 to 128, literal and repeated,
// ending anywhere in a row and at its very end, with no-ops between them and a body that ends with the
// last row.
TEST(IlbmReaderByteRun1, WideRowsTakeRunsOfEveryLength)
{
    // With two planes the rows have 512, 516 and 1000 bytes. 3999 is no multiple of 16, so its
    // last word is partly padding, which is packed like the rest.
    for (const uint32_t width : {2048u, 2064u, 3999u}) {
        constexpr uint32_t planes = 2;
        constexpr uint32_t height = 3;
        const uint32_t row_bytes = planes * ((width + 15) / 16 * 2);
        std::vector<uint8_t> rows;
        std::vector<uint8_t> body;
        uint32_t length = 1;
        bool literal = true;
        uint8_t next = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t filled = 0; filled < row_bytes;) {
                // Cuts the run so that it ends exactly at the row's end. In a 512-byte row, runs
                // of 1 to 31 fill 496 bytes, so the run of 32 is cut to 16.
                const uint32_t count = std::min(length, row_bytes - filled);
                // A repeat of one byte cannot be written: 257 - 1 = 256 becomes 0x00, which means
                // copy one byte. Such a run is therefore written as a literal.
                if (literal || count == 1) {
                    body.push_back(static_cast<uint8_t>(count - 1));
                    for (uint32_t i = 0; i < count; i++) {
                        body.push_back(next);
                        rows.push_back(next);
                        // Two neighbouring bytes always differ, as next * 5 + 1 and next are an
                        // odd number apart, so a misplaced literal byte shows.
                        next = static_cast<uint8_t>(next * 5 + 1);
                    }
                } else {
                    // A count of 2 gives 0xFF and 128 gives 0x81, so the result never meets the
                    // no-op 0x80.
                    body.push_back(static_cast<uint8_t>(257 - count));
                    body.push_back(next);
                    // The old value goes into the rows, matching the byte just packed; only then
                    // does `next` move on for the following run.
                    rows.insert(rows.end(), count, next++);
                }
                // The no-op goes into the body only: the expected rows must not change because of
                // it.
                if (length % 9 == 0)
                    body.push_back(0x80);
                filled += count;
                // Length and kind change together, so odd lengths are literals and even ones
                // repeats, also after 128 wraps to 1.
                length = length % 128 + 1;
                literal = !literal;
            }
        }
        const auto decoded = decode(form("ILBM", {bmhd(width, height, planes, 0, 1), {"BODY", body}}));
        ASSERT_EQ(decoded.error, Error::none) << width;
        EXPECT_EQ(std::vector<uint8_t>(decoded.picture.pixels.data(),
                                       decoded.picture.pixels.data() + decoded.picture.pixels.size()),
                  rows)
            << width;
    }
}

// A run that would leave a wide row is refused however much of the row longest runs filled before it,
// and however much body follows.
TEST(IlbmReaderByteRun1, RunsLeavingAWideRowAreCorrupt)
{
    // One plane of 2048 pixels: rows of 256 bytes. 128 + 100 bytes leave 28.
    auto literal = [](std::vector<uint8_t>& body, uint32_t count) {
        body.push_back(static_cast<uint8_t>(count - 1));
        body.insert(body.end(), count, 0x5A);
    };
    auto repeat = [](std::vector<uint8_t>& body, uint32_t count) {
        body.insert(body.end(), {static_cast<uint8_t>(257 - count), 0xA5});
    };
    for (const bool literals : {true, false}) {
        // 128 + 100 + 28 = 256 ends exactly at the row's end and is accepted; 29 is one byte too
        // many, and 128 is the longest run there is.
        for (const uint32_t last : {28u, 29u, 128u}) {
            std::vector<uint8_t> body;
            // Each lambda has a type of its own. The unary plus turns both into plain function
            // pointers, so the conditional has one type; this works only while they capture
            // nothing.
            auto run = literals ? +literal : +repeat;
            run(body, 128);
            run(body, 100);
            run(body, last);
            // These 512 bytes are more than the second row needs. The good case thus has its whole
            // picture, and a bad one cannot be refused merely because the body ran out.
            for (int i = 0; i < 4; i++)
                literal(body, 128);
            const auto decoded = decode(form("ILBM", {bmhd(2048, 2, 1, 0, 1), {"BODY", body}}));
            EXPECT_EQ(decoded.error, last == 28 ? Error::none : Error::corrupt)
                << (literals ? "literal " : "repeat ") << last;
        }
    }
}

TEST(IlbmReaderByteRun1, UncompressedBodyShortOfItsRowsIsCorrupt)
{
    // Two rows of one word need 4 bytes and the body has 3.
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 2, 1), {"BODY", {1, 2, 3}}})).error, Error::corrupt);
}

// Two columns of words, three rows: the words run down the first column and then the second.
std::vector<uint8_t> vdat(std::vector<uint8_t> commands, std::vector<uint16_t> words)
{
    std::vector<uint8_t> d;
    // The count in front of the commands includes its own two bytes: four commands are stored as
    // 6. The words follow directly after the commands.
    put16(d, static_cast<uint32_t>(commands.size() + 2));
    d.insert(d.end(), commands.begin(), commands.end());
    for (uint16_t word : words)
        put16(d, word);
    // The result is the inside of a BODY: a VDAT header with its own size, then the data. One such
    // block describes one plane.
    std::vector<uint8_t> chunk{'V', 'D', 'A', 'T'};
    put32(chunk, static_cast<uint32_t>(d.size()));
    chunk.insert(chunk.end(), d.begin(), d.end());
    return chunk;
}

std::vector<uint8_t> vertical_file(const std::vector<uint8_t>& body)
{
    // 32 pixels are two words a row, so the single plane has 2 * 3 = 6 words. The last argument of
    // bmhd, 2, selects the vertical compression.
    return form("ILBM", {bmhd(32, 3, 1, 0, 2), {"BODY", body}});
}

TEST(IlbmReaderVertical, EveryCommandFillsItsColumnWords)
{
    // Copy one counted word, copy one, repeat one twice, repeat one a counted two times.
    const auto decoded = decode(vertical_file(vdat({0x00, 0xFF, 0x02, 0x01}, {1, 0x1234, 0x5678, 0x9ABC, 2, 0xDEF0})));
    ASSERT_EQ(decoded.error, Error::none);
    // The commands unpack to 1234 5678 9ABC, 9ABC DEF0 DEF0: first column, then second. Read by
    // rows this gives the bytes below. The repeated 9ABC runs from the foot of one column to the
    // head of the next.
    EXPECT_EQ(std::vector<uint8_t>(decoded.picture.pixels.data(), decoded.picture.pixels.data() + 12),
              (std::vector<uint8_t>{0x12, 0x34, 0x9A, 0xBC, 0x56, 0x78, 0xDE, 0xF0, 0x9A, 0xBC, 0xDE, 0xF0}));
}

TEST(IlbmReaderVertical, PlanesThatDoNotAddUpAreCorrupt)
{
    // The plane takes exactly 6 words. 0x07 repeats a word 7 times, 0x05 only 5 times, 0xFA is -6
    // and wants to copy 6 words where 3 are stored, and 0x01 takes its count, 65535, from the
    // words.
    EXPECT_EQ(decode(vertical_file(vdat({0x07}, {0}))).error, Error::corrupt);                // past the plane
    EXPECT_EQ(decode(vertical_file(vdat({0x05}, {0}))).error, Error::corrupt);                // short of it
    EXPECT_EQ(decode(vertical_file(vdat({0xFA}, {1, 2, 3}))).error, Error::corrupt);          // words run out
    EXPECT_EQ(decode(vertical_file(vdat({0x01, 0x80}, {0xFFFF, 1}))).error, Error::corrupt);  // a huge count
    EXPECT_EQ(decode(vertical_file({})).error, Error::corrupt);                               // no VDAT
}

// ---- colours ------------------------------------------------------------------------------------------

// A 16-pixel row of one plane per bit of `index`, every pixel that index.
std::vector<uint8_t> solid_rows(uint32_t planes, const std::vector<uint8_t>& indices)
{
    // One row for each index, so the picture's height must be the number of indices and its width
    // 16.
    std::vector<uint8_t> body;
    for (uint8_t index : indices)
        for (uint32_t p = 0; p < planes; p++) {
            // Plane 0 holds the lowest bit. Index 2 in two planes gives 00 00 for plane 0 and FF
            // FF for plane 1.
            const uint8_t bits = (index >> p) & 1 ? 0xFF : 0x00;
            body.insert(body.end(), {bits, bits});
        }
    return body;
}

std::vector<uint8_t> rgb_of_rows(const support::Image& image)
{
    // Takes only the leftmost pixel of each row, which stands for the whole row when the rows come
    // from solid_rows. Alpha is left out.
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < image.height; y++)
        for (size_t c = 0; c < 3; c++)
            rgb.push_back(image.rgba[size_t{y} * image.width * 4 + c]);
    return rgb;
}

TEST(IlbmReaderPalette, ShortCmapLeavesTheRestBlack)
{
    // Two colours are stored for the four that two planes can name. Index 3 must give black, and
    // the palette must still have all four entries.
    const auto decoded = decode(form(
        "ILBM", {bmhd(16, 3, 2), {"CMAP", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}, {"BODY", solid_rows(2, {0, 1, 3})}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(rgb_of_rows(decoded.image), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 0}));
    EXPECT_EQ(decoded.picture.palette.size(), 4u);
}

TEST(IlbmReaderPalette, FourBitCmapIsWidened)
{
    // The low half of every byte is 0, which marks a 4-bit palette, so the high half is repeated
    // into it: 0x80 becomes 0x88 and 0xF0 becomes 0xFF.
    const auto decoded = decode(form(
        "ILBM", {bmhd(16, 2, 1), {"CMAP", {0xF0, 0x80, 0x00, 0x10, 0x00, 0xA0}}, {"BODY", solid_rows(1, {0, 1})}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(rgb_of_rows(decoded.image), (std::vector<uint8_t>{0xFF, 0x88, 0x00, 0x11, 0x00, 0xAA}));
}

TEST(IlbmReaderPalette, NoCmapIsAGreyRamp)
{
    const auto decoded = decode(form("ILBM", {bmhd(16, 4, 2), {"BODY", solid_rows(2, {0, 1, 2, 3})}}));
    ASSERT_EQ(decoded.error, Error::none);
    // Index i of two planes is i * 255 / 3, so the last index is full white.
    EXPECT_EQ(rgb_of_rows(decoded.image), (std::vector<uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
}

TEST(IlbmReaderPalette, ExtraHalfBriteHalvesOnlyTheMissingEntries)
{
    std::vector<uint8_t> cmap;
    for (uint32_t i = 0; i < 33; i++)
        cmap.insert(cmap.end(), {static_cast<uint8_t>(i * 7 + 1), 0xFF, 0x81});
    // Entry 32 is stored and stays as it is; entry 33 is entry 1 at half brightness.
    cmap[32 * 3] = 0x42;
    const auto decoded =
        decode(form("ILBM", {bmhd(16, 3, 6), {"CMAP", cmap}, camg(0x80), {"BODY", solid_rows(6, {1, 32, 33})}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::planar);
    // The halved entries are written into the palette itself, which is why the picture can stay
    // planar.
    EXPECT_EQ(decoded.picture.palette.size(), 64u);
    // Entry 1 is 1 * 7 + 1 = 8, FF, 81. Its half is rounded down in each component: 4, 7F, 40.
    EXPECT_EQ(rgb_of_rows(decoded.image), (std::vector<uint8_t>{8, 0xFF, 0x81, 0x42, 0xFF, 0x81, 4, 0x7F, 0x40}));
}

// Hold-and-modify widening, exactly: see the comment on the HAM files above.
TEST(IlbmReaderPalette, HoldAndModifyWidensModifyValues)
{
    // HAM6: base colour 1, then blue 0xF, red 0x1, green 0x8, then base 0 again.
    const std::vector<uint8_t> ham6 = {0x01, 0x1F, 0x21, 0x38, 0x00};
    // The same steps with 6-bit values: 0x7F is blue 0x3F, 0x81 is red 0x01, widened to 0x04, and
    // 0xE0 is green 0x20, widened to 0x80 | 0x02 = 0x82.
    const std::vector<uint8_t> ham8 = {0x01, 0x7F, 0x81, 0xE0, 0x00};
    for (auto [planes, pixels] : {std::pair{6u, ham6}, std::pair{8u, ham8}}) {
        // One row of 16 pixels takes two bytes a plane. The five pixels fit in each plane's first
        // byte, leftmost in the top bit; the other pixels stay index 0.
        std::vector<uint8_t> body(planes * 2, 0);
        for (uint32_t x = 0; x < pixels.size(); x++)
            for (uint32_t p = 0; p < planes; p++)
                if ((pixels[x] >> p) & 1)
                    body[p * 2] |= static_cast<uint8_t>(0x80 >> x);
        // The second colour has non-zero low halves, so this CMAP counts as 8-bit and 0x10 stays
        // 0x10 rather than becoming 0x11.
        const auto decoded = decode(
            form("ILBM",
                 {bmhd(16, 1, planes), {"CMAP", {0x10, 0x20, 0x30, 0x45, 0x56, 0x67}}, camg(0x800), {"BODY", body}}));
        ASSERT_EQ(decoded.error, Error::none) << planes;
        EXPECT_EQ(decoded.picture.layout, Layout::argb);
        EXPECT_EQ(decoded.picture.depth, 24);
        // Five pixels set above and the first of the untouched ones, which shows base colour 0
        // again.
        std::vector<uint8_t> got(decoded.image.rgba.begin(), decoded.image.rgba.begin() + 4 * 6);
        // Each modify pixel changes one component and keeps the other two from its left neighbour,
        // so blue FF stays until a base colour replaces the whole pixel.
        const std::vector<uint8_t> expected =
            planes == 6 ? std::vector<uint8_t>{0x45, 0x56, 0x67, 255, 0x45, 0x56, 0xFF, 255, 0x11, 0x56, 0xFF, 255,
                                               0x11, 0x88, 0xFF, 255, 0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 255}
                        : std::vector<uint8_t>{0x45, 0x56, 0x67, 255, 0x45, 0x56, 0xFF, 255, 0x04, 0x56, 0xFF, 255,
                                               0x04, 0x82, 0xFF, 255, 0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 255};
        EXPECT_EQ(got, expected) << planes;
    }
}

// ---- masking and deep pictures ----------------------------------------------------------------------------

TEST(IlbmReaderMasking, LassoReadsAsNoneAndUnknownIsUnsupported)
{
    // Masking 3 must give a fully opaque picture although a transparent colour, 1, is named. A 4
    // in the header is refused, even though the decoded picture uses 4 as its own number for a
    // mask plane.
    const auto lasso = decode(form("ILBM", {bmhd(16, 1, 1, 3, 0, 1), {"BODY", {0, 0}}}));
    ASSERT_EQ(lasso.error, Error::none);
    EXPECT_EQ(static_cast<uint8_t>(lasso.picture.masking), 0);
    EXPECT_FALSE(lasso.picture.alpha);
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 1, 4), {"BODY", {0, 0}}})).error, Error::unsupported);
}

TEST(IlbmReaderMasking, TransparentColourKeepsItsIndex)
{
    const auto decoded = decode(form("ILBM", {bmhd(16, 2, 1, 2, 0, 1), {"BODY", solid_rows(1, {0, 1})}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(static_cast<uint8_t>(decoded.picture.masking), 2);
    EXPECT_EQ(decoded.picture.transparent, 1);
    EXPECT_TRUE(decoded.picture.alpha);
    EXPECT_EQ(decoded.image.rgba[3], 255);
    // The first pixel of the second row, where every pixel has the transparent index.
    EXPECT_EQ(decoded.image.rgba[16 * 4 + 3], 0);
}

TEST(IlbmReaderDeep, ThirtyTwoPlanesCarryAlpha)
{
    // Pixel 0 is R 0x81, G 0x42, B 0x24, A 0x18; the others are all zero.
    const std::array<uint8_t, 4> channels = {0x81, 0x42, 0x24, 0x18};
    // Eight planes for each component, lowest bit first, in the order red, green, blue, alpha. A
    // set bit is 0x80, the leftmost pixel: 0x81 sets the first and the last of red's eight planes.
    std::vector<uint8_t> body;
    for (uint8_t value : channels)
        for (uint32_t bit = 0; bit < 8; bit++)
            body.insert(body.end(), {static_cast<uint8_t>((value >> bit) & 1 ? 0x80 : 0), 0});
    const auto decoded = decode(form("ILBM", {bmhd(16, 1, 32), {"BODY", body}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::argb);
    EXPECT_EQ(decoded.picture.depth, 32);
    // Alpha held in planes of its own is reported with the same number as a mask plane.
    EXPECT_EQ(static_cast<uint8_t>(decoded.picture.masking), 4);
    EXPECT_TRUE(decoded.picture.alpha);
    EXPECT_EQ(std::vector<uint8_t>(decoded.image.rgba.begin(), decoded.image.rgba.begin() + 8),
              (std::vector<uint8_t>{0x81, 0x42, 0x24, 0x18, 0, 0, 0, 0}));
}

TEST(IlbmReaderPbm, OddWidthRowsArePaddedToEven)
{
    // Each 3-pixel row is stored as 4 bytes. The 0xEE is padding that must be skipped, and the
    // decoded rows are packed tight, 3 bytes each.
    const auto decoded = decode(
        form("PBM ",
             {bmhd(3, 2, 8), {"CMAP", {0, 0, 0, 10, 20, 30, 40, 50, 60}}, {"BODY", {1, 2, 0, 0xEE, 2, 1, 0, 0xEE}}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Layout::chunky);
    EXPECT_EQ(std::vector<uint8_t>(decoded.picture.pixels.data(), decoded.picture.pixels.data() + 6),
              (std::vector<uint8_t>{1, 2, 0, 2, 1, 0}));
}

// ---- the file's structure ---------------------------------------------------------------------------------

TEST(IlbmReaderStructure, RecognisesTheThreeForms)
{
    for (const char* type : {"ILBM", "PBM ", "ACBM"})
        EXPECT_TRUE(host::ilbm_recognise(form(type, {}))) << type;
    EXPECT_FALSE(host::ilbm_recognise(form("8SVX", {})));
    const auto short_file = form("ILBM", {});
    // Eleven bytes cut the form type short by one character. The file has a name because the span
    // only points at its bytes, which must outlive it.
    EXPECT_FALSE(host::ilbm_recognise(std::span(short_file).first(11)));
}

TEST(IlbmReaderStructure, ChunksAreFoundPastOddSizedOnes)
{
    // ANNO has 3 bytes and NAME 1, so each is followed by a pad byte; counting it wrongly would
    // lose the chunks behind. The BODY is unpacked: FF sets pixels 0 to 7 to index 1, whose red is
    // 4, and 00 leaves the rest at index 0, whose red is 1.
    const auto decoded = decode(form("ILBM", {{"ANNO", {'a', 'b', 'c'}},
                                              bmhd(16, 1, 1),
                                              {"NAME", {'x'}},
                                              {"CMAP", {1, 2, 3, 4, 5, 6}},
                                              {"BODY", {0xFF, 0x00}}}));
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.image.rgba[0], 4);
    EXPECT_EQ(decoded.image.rgba[8 * 4], 1);
}

TEST(IlbmReaderStructure, MissingOrMisplacedChunksAreCorrupt)
{
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 1)})).error, Error::corrupt);
    // The BMHD must come before the BODY, which cannot be laid out without it.
    EXPECT_EQ(decode(form("ILBM", {{"BODY", {0, 0}}, bmhd(16, 1, 1)})).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", {{"BMHD", {0, 16, 0, 1}}, {"BODY", {0, 0}}})).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", {bmhd(0, 1, 1), {"BODY", {}}})).error, Error::corrupt);
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 0), {"BODY", {}}})).error, Error::corrupt);
}

TEST(IlbmReaderStructure, UnreadVariantsAreUnsupported)
{
    // 17 and 40 planes of one word need exactly 34 and 80 bytes, so the body is complete and only
    // the plane count can be the reason for refusing.
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 17), {"BODY", std::vector<uint8_t>(34)}})).error, Error::unsupported);
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 40), {"BODY", std::vector<uint8_t>(80)}})).error, Error::unsupported);
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 1, 0, 3), {"BODY", {0, 0}}})).error, Error::unsupported);
    // Compression 2 is read in an ILBM but not in a chunky picture, which has no planes for it to
    // run down.
    EXPECT_EQ(decode(form("PBM ", {bmhd(16, 1, 8, 0, 2), {"BODY", std::vector<uint8_t>(16)}})).error,
              Error::unsupported);
    // HAM of 2 planes shows as HAM6 with four planes 0 (ilbm_family_test.cpp); of 17, as no display and
    // no writer has it, is not read.
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 2), camg(0x800), {"BODY", std::vector<uint8_t>(4)}})).error,
              Error::none);
    EXPECT_EQ(decode(form("ILBM", {bmhd(16, 1, 17), camg(0x800), {"BODY", std::vector<uint8_t>(34)}})).error,
              Error::unsupported);
    EXPECT_EQ(decode(form("PBM ", {bmhd(16, 1, 12), {"BODY", std::vector<uint8_t>(16)}})).error, Error::unsupported);
}

TEST(IlbmReaderLimits, HeaderNumbersAreCheckedBeforeAllocation)
{
    // Within the size limits but far more than the file could hold, compressed or not.
    EXPECT_EQ(decode(form("ILBM", {bmhd(16000, 16000, 8, 0, 0), {"BODY", {0, 0}}})).error, Error::too_large);
    // A row of 24 * 2000 = 48000 bytes needs at least 375 runs of 128, so 750 packed bytes for
    // each of the 16000 rows.
    EXPECT_EQ(decode(form("ILBM", {bmhd(16000, 16000, 24, 0, 1), {"BODY", {0x81, 0}}})).error, Error::too_large);
    EXPECT_EQ(decode(form("ILBM", {bmhd(65535, 65535, 1), {"BODY", {0, 0}}})).error, Error::too_large);
    host::Limits small;
    // 16 * 7 = 112 pixels are over this limit. The body has all its 14 bytes, so nothing else can
    // cause the error.
    small.max_pixels = 100;
    EXPECT_EQ(support::decode_bytes(form("ILBM", {bmhd(16, 7, 1), {"BODY", std::vector<uint8_t>(14)}}), small).error,
              Error::too_large);
}

TEST(IlbmReaderLimits, RowsTheFileCannotCarryAreTooLarge)
{
    // The tallest picture whose rows could fit the whole file is only corrupt (its BODY is short); one
    // row more is past the bound. ByteRun1 rows cost 2 bytes for every 128 bytes begun, across all planes
    // and the mask; unpacked rows cost their bytes.
    struct Case {
        const char* name;
        const char* type;
        uint32_t width, planes;
        uint8_t masking, compression;
        // The fewest file bytes one row can take.
        uint32_t row_cost;
    };
    // Worked costs: 1040 pixels are 130 bytes, which begin two blocks of 128 and cost 4. 1024
    // pixels are 128 bytes, and the mask's 128 make it two blocks. Three unpacked planes and a
    // mask of 2 bytes each cost 8. A chunky row of 255 is padded to 256. An ACBM costs its plain
    // bytes, although its header says compressed.
    const Case cases[] = {
        {"packed_narrow", "ILBM", 16, 1, 0, 1, 2},
        {"packed_planes_share_a_row_s_runs", "ILBM", 16, 8, 0, 1, 2},
        {"packed_256_byte_rows", "ILBM", 2048, 1, 0, 1, 4},
        {"packed_130_byte_rows", "ILBM", 1040, 1, 0, 1, 4},
        {"packed_mask_joins_the_row", "ILBM", 1024, 1, 1, 1, 4},
        {"packed_chunky", "PBM ", 255, 8, 0, 1, 4},
        {"unpacked", "ILBM", 16, 3, 1, 0, 8},
        {"unpacked_chunky", "PBM ", 3, 8, 0, 0, 4},
        {"acbm_whatever_its_compression", "ACBM", 16, 2, 0, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* pixels = std::string(c.type) == "ACBM" ? "ABIT" : "BODY";
        // The height is only a number in the header, so the file's size is the same for every
        // height and one measurement serves all.
        auto file_of = [&](uint32_t height) {
            return form(c.type, {bmhd(c.width, height, c.planes, c.masking, c.compression), {pixels, {0x81, 0}}});
        };
        // The division rounds down. A 50-byte file at 4 bytes a row allows 12 rows, 48 bytes; a
        // thirteenth would need 52.
        const uint32_t fits = static_cast<uint32_t>(file_of(1).size()) / c.row_cost;
        EXPECT_EQ(decode(file_of(fits)).error, Error::corrupt);
        EXPECT_EQ(decode(file_of(fits + 1)).error, Error::too_large);
    }
}

// ---- malformed files ----------------------------------------------------------------------------------------

TEST(IlbmReaderMalformed, SweepSurvives)
{
    support::TempDir dir;
    // Between them these take the reader through unpacked and packed mask planes, HAM, packed
    // chunky rows, whole planes of an ACBM and vertical words.
    const std::vector<std::vector<uint8_t>> files = {
        ppmtoilbm(dir, 19, 3, 6, {"-nocompress", "-mmethod", "maskplane", "-maskfile", "MASK"}),
        ppmtoilbm(dir, 19, 3, 6, {"-mmethod", "maskplane", "-maskfile", "MASK"}),
        ppmtoilbm(dir, 9, 2, 50, {"-ham6"}),
        form("PBM ", {bmhd(3, 2, 8, 0, 1), {"CMAP", {0, 0, 0, 10, 20, 30}}, {"BODY", {0x01, 1, 2, 0xFF, 0, 0xFD, 1}}}),
        form("ACBM", {bmhd(16, 2, 2), {"ABIT", {1, 2, 3, 4, 5, 6, 7, 8}}}),
        vertical_file(vdat({0x00, 0xFF, 0x02, 0x01}, {1, 0x1234, 0x5678, 0x9ABC, 2, 0xDEF0})),
    };
    for (size_t i = 0; i < files.size(); i++) {
        ASSERT_FALSE(files[i].empty()) << i;
        // A file must decode cleanly before it is damaged; otherwise the sweep would only meet the
        // error that was already there.
        ASSERT_EQ(decode(files[i]).error, Error::none) << i;
        EXPECT_EQ(support::sweep_malformed(files[i]), "") << "file " << i << " of " << files[i].size() << " bytes";
    }
}

}  // namespace

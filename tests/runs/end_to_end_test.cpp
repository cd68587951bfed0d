// The real program on real files: the report, the PAM file against netpbm's, both extraction paths, and
// failed writes on real devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "support/reference.h"
#include "support/sources.h"
#include "support/support.h"
#include "support/tga_writer.h"

namespace fs = std::filesystem;
using support::corpus_dir;
using support::Image;
using support::kalvory_binary;

namespace {

// Runs the built program with the given arguments and returns its exit status and output. The
// class version is a separate parameter because many tests run one picture twice, with "45" for
// the true-colour path and "42" for the planar one, and compare the results.
support::CommandResult kalvory(const std::vector<std::string>& args, const std::string& class_version = "")
{
    std::vector<std::string> argv{kalvory_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty setting counts as none: the class installed by default.
    return support::run(argv, {"KALVORY_CLASS_VERSION=" + class_version});
}

// Splits at line feeds and drops them. A final line feed adds no empty element, so back() is the
// last line printed and rbegin()[1] the one before it. Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The PAM that netpbm puts together from a picture's colour and alpha: pamstack over a PPM and a PGM.
std::vector<uint8_t> netpbm_pam(const Image& image, const support::TempDir& scratch)
{
    // Both files share the size and the maximum value, and the magic number goes in front of each
    // afterwards. A 37 x 11 picture starts "P6\n37 11\n255\n" in the colour file and "P5\n37
    // 11\n255\n" in the alpha file.
    std::string size = std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> ppm(size.begin(), size.end()), pgm(size.begin(), size.end());
    ppm.insert(ppm.begin(), {'P', '6', '\n'});
    pgm.insert(pgm.begin(), {'P', '5', '\n'});
    // Each step takes one pixel of four bytes: the first three go to the colour file and the
    // fourth to the alpha file.
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        ppm.insert(ppm.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   image.rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
        pgm.push_back(image.rgba[i + 3]);
    }
    support::write_bytes(scratch / "colour.ppm", ppm);
    support::write_bytes(scratch / "alpha.pgm", pgm);
    auto stacked = support::run(
        {"pamstack", "-tupletype", "RGB_ALPHA", (scratch / "colour.ppm").string(), (scratch / "alpha.pgm").string()});
    // A failed pamstack becomes an empty vector, which no real PAM can be, so the caller can tell
    // it from a result and stop.
    return stacked.status == 0 ? stacked.out : std::vector<uint8_t>{};
}

// Lists the regular files directly inside a folder that pass the filter, without going into
// subfolders. A missing folder gives an empty list rather than an exception, so callers set a
// minimum count to notice an absent corpus.
std::vector<fs::path> files_in(const fs::path& folder, const std::function<bool(const fs::path&)>& keep)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && keep(entry.path()))
                files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting makes the tests go through the files in
    // the same order each time.
    std::sort(files.begin(), files.end());
    return files;
}

// Pictures made with ppmtoilbm in each of its variants, from one small plasma.
std::vector<fs::path> ppmtoilbm_variants(const support::TempDir& scratch)
{
    // A width of 37 is no multiple of 16, so ILBM rows must be padded: each plane's row takes
    // three 16-bit words, 48 bits, of which 11 are unused. A reader that mistakes the row length
    // goes wrong from the second row on.
    const fs::path plasma = scratch / "plasma.ppm";
    auto made =
        support::run({"/usr/bin/convert", "-size", "37x11", "-seed", "3", "plasma:fractal", "ppm:" + plasma.string()});
    if (made.status != 0)
        return {};
    // The mask has the plasma's own size, so that it covers the picture pixel for pixel.
    // Thresholding the gradient at half leaves both masked and unmasked areas.
    auto mask = support::run({"/usr/bin/convert", "-size", "37x11", "gradient:", "-threshold", "50%", "pbm:-"});
    support::write_bytes(scratch / "mask.pbm", mask.out);

    struct Variant {
        std::string name;
        std::vector<std::string> flags;
        std::string colours;  // how many colours the source is cut down to first, or "" for all
    };
    // A count of 32 colours fits five planes. The 24force variant keeps all the colours, since it
    // stores them directly instead of through a colour map.
    std::vector<Variant> variants{
        {"nocompress", {"-nocompress"}, "32"},
        {"24force", {"-24force"}, ""},
        {"maskplane", {"-mmethod", "maskplane", "-maskfile", (scratch / "mask.pbm").string()}, "32"},
        {"transparentcolor", {"-mmethod", "transparentcolor", "-maskfile", (scratch / "mask.pbm").string()}, "32"}};
    // Each picture is first cut down to what its planes can number: 2 colours for one plane, 32
    // for five and 256 for eight.
    for (int planes = 1; planes <= 8; planes++)
        variants.push_back({"fixplanes" + std::to_string(planes),
                            {"-fixplanes", std::to_string(planes)},
                            std::to_string(1 << planes)});

    std::vector<fs::path> files;
    for (const auto& variant : variants) {
        fs::path source = plasma;
        if (!variant.colours.empty()) {
            source = scratch / (variant.name + ".ppm");
            support::write_bytes(source, support::run({"pnmquant", variant.colours, plasma.string()}).out);
        }
        std::vector<std::string> argv{"ppmtoilbm"};
        argv.insert(argv.end(), variant.flags.begin(), variant.flags.end());
        argv.push_back(source.string());
        auto ilbm = support::run(argv);
        // A variant that ppmtoilbm refuses is left out instead of failing here. The minimum count
        // in the calling test catches it when too many are lost.
        if (ilbm.status == 0 && !ilbm.out.empty()) {
            files.push_back(scratch / (variant.name + ".iff"));
            support::write_bytes(files.back(), ilbm.out);
        }
    }
    return files;
}

// Goes by the content, not the file name: a letter P followed by a digit from 1 to 7, where 7 is
// PAM. The length is tested first, so that a tiny file is not read past its end.
bool is_pnm_or_pam(const fs::path& file)
{
    const auto bytes = support::read_bytes(file);
    return bytes.size() > 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// Runs kalvory on a file and holds its PAM and checksum against the reference decoding.
void expect_matches_netpbm(const fs::path& file, const Image& expected, const support::TempDir& scratch)
{
    SCOPED_TRACE(file.string());
    const fs::path out = scratch / "out.pam";
    // The same output path serves one picture after another. Without this removal, a run that
    // wrote nothing could be judged by the file of the run before.
    fs::remove(out);
    auto result = kalvory({file.string(), out.string()});
    ASSERT_EQ(result.status, 0) << result.text();
    const auto written = support::read_bytes(out);
    const auto reference = netpbm_pam(expected, scratch);
    ASSERT_FALSE(reference.empty());
    // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print them whole.
    // The message names the first difference instead, and gtest builds it only when the check
    // fails.
    EXPECT_TRUE(written == reference) << "the PAM differs from netpbm's; "
                                      << support::first_difference(*support::parse_netpbm(written), expected);
    const size_t raster = expected.rgba.size();
    char expected_line[80];
    // The count and checksum come from the reference pixels and leave out the PAM header. The
    // checksum is padded to eight digits, so one with leading zeros still matches the program's
    // line.
    std::snprintf(expected_line, sizeof expected_line, "pixels: %zu bytes, checksum %08x", raster,
                  support::fnv1a(expected.rgba));
    EXPECT_NE(result.text().find(expected_line), std::string::npos) << result.text();
}

}  // namespace

TEST(EndToEnd, ReportOnTheSamplePicture)
{
    support::TempDir scratch;
    auto result = kalvory({(support::source_dir() / "samples" / "kalvory.iff").string(), (scratch / "s.pam").string()});
    ASSERT_EQ(result.status, 0) << result.text();
    const auto got = lines(result.text());
    // The exact count is asserted before the lines are indexed, and it also catches an extra line
    // that the checks below would not look at.
    ASSERT_EQ(got.size(), 8u) << result.text();
    EXPECT_EQ(got[0], "picture.datatype 45.1");
    EXPECT_EQ(got[1], "datatype: ILBM (base ilbm)");
    // The time itself varies, but its last digit must be even, as it is for a time counted in
    // fiftieths of a second, where each tick adds 0.02.
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(opened in \d+\.\d[02468] s)"))) << got[2];
    EXPECT_EQ(got[3], "size 320 x 200, depth 5, masking 0, transparent 0");
    EXPECT_EQ(got[4], "PDTA_AlphaChannel: no");
    EXPECT_EQ(got[5], "PDTM_READPIXELARRAY returned 200");
    // 320 * 200 pixels of 4 bytes make 256000. The checksum's value is left open here; the corpus
    // tests hold it against netpbm.
    EXPECT_TRUE(got[6].starts_with("pixels: 256000 bytes, checksum ")) << got[6];
    EXPECT_EQ(got[7], "wrote " + (scratch / "s.pam").string());
}

TEST(EndToEnd, ClassVersionChoosesThePath)
{
    const std::string sample = (support::source_dir() / "samples" / "kalvory.iff").string();
    struct Case {
        std::string version;
        std::string first_line;
        bool planar;
    };
    // Versions 43 and 42 lie on either side of the switch between the paths. An empty setting
    // reports 45.1 and an explicit "45" reports 45.0, so the first line also shows whether the
    // setting was taken. "0" must count as a real version and not as an absent one.
    for (const Case& c : {Case{"", "picture.datatype 45.1", false}, Case{"45", "picture.datatype 45.0", false},
                          Case{"43", "picture.datatype 43.0", false}, Case{"42", "picture.datatype 42.0", true},
                          Case{"0", "picture.datatype 0.0", true}}) {
        SCOPED_TRACE("class version " + c.version);
        auto result = kalvory({sample}, c.version);
        EXPECT_EQ(result.status, 0) << result.text();
        EXPECT_EQ(lines(result.text()).front(), c.first_line);
        // Each of these searches is compared with a flag, so the text must be present on one path
        // and absent on the other. The 32 colours are those of the sample's five planes, 2^5.
        EXPECT_EQ(result.text().find("planar: 32 colours") != std::string::npos, c.planar) << result.text();
        EXPECT_EQ(result.text().find("PDTM_READPIXELARRAY") != std::string::npos, !c.planar) << result.text();
        EXPECT_EQ(result.text().find("PDTA_AlphaChannel: not known") != std::string::npos, c.planar);
    }
}

TEST(EndToEnd, LegacyReportShowsTheHeaderItExtractsWith)
{
    // The legacy class settles masking and transparent colour for its layout before the size line is
    // printed: a colour key becomes a colour of the table, alpha that is not wholly on or off is dropped.
    support::TempDir scratch;
    struct Case {
        std::string file;
        std::string size_line;
        bool keyed;
    };
    // The first picture has one transparent colour, which survives as masking 2 with index 201.
    // The second has graded alpha, which the planar layout cannot hold, so it ends with masking 0.
    for (const Case& c : {Case{"tbrn2c08.png", "size 32 x 32, depth 32, masking 2, transparent 201", true},
                          Case{"basn6a08.png", "size 32 x 32, depth 32, masking 0, transparent 0", false}}) {
        SCOPED_TRACE(c.file);
        const std::string picture = (corpus_dir() / "png" / c.file).string();
        auto legacy = kalvory({picture, (scratch / "legacy.pam").string()}, "42");
        // The true-colour run of the same file supplies the alpha that the legacy output is
        // measured against.
        auto modern = kalvory({picture, (scratch / "modern.pam").string()}, "45");
        ASSERT_EQ(legacy.status, 0) << legacy.text();
        ASSERT_EQ(modern.status, 0) << modern.text();
        const auto got = lines(legacy.text());
        ASSERT_GE(got.size(), 6u);
        EXPECT_EQ(got[3], c.size_line);
        auto extracted = support::parse_netpbm(support::read_bytes(scratch / "legacy.pam"));
        auto true_colour = support::parse_netpbm(support::read_bytes(scratch / "modern.pam"));
        ASSERT_TRUE(extracted && true_colour);
        // Masking 2 keeps exactly the picture's transparent pixels; masking 0 none.
        for (size_t i = 3; i < extracted->rgba.size(); i += 4)
            ASSERT_EQ(extracted->rgba[i], c.keyed ? true_colour->rgba[i] : 255) << "pixel " << i / 4;
        if (c.keyed) {
            // A table of 202 colours has indexes 0 to 201, which agrees with "transparent 201" in
            // the size line. Only the first 20 characters are compared, so the rest of the line is
            // not fixed by this test.
            EXPECT_EQ(got[5].substr(0, 20), "planar: 202 colours,") << "the key is the table's last colour";
        }
    }
}

TEST(EndToEnd, UnloadablePicturesMakeNoFile)
{
    support::TempDir scratch;
    fs::create_directory(scratch / "folder");
    support::write_bytes(scratch / "notes.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    auto sample = support::read_bytes(support::source_dir() / "samples" / "kalvory.iff");
    // Half of the sample still starts like an ILBM, so it is recognised and then fails for want of
    // data. That gives 204 and not the 203 of a file in no known format.
    sample.resize(sample.size() / 2);
    support::write_bytes(scratch / "truncated.iff", sample);

    struct Case {
        std::string name;
        int code;
    };
    // Each picture fails for a different reason and must give its own code: nothing at the path, a
    // folder, a file of plain text, and a picture that breaks off.
    for (const Case& c :
         {Case{"missing.iff", 201}, Case{"folder", 202}, Case{"notes.txt", 203}, Case{"truncated.iff", 204}}) {
        SCOPED_TRACE(c.name);
        const std::string picture = (scratch / c.name).string();
        auto result = kalvory({picture, (scratch / "out.pam").string()});
        EXPECT_EQ(result.status, 10);
        const auto got = lines(result.text());
        // Two lines mean that the run stopped after the class version and the error, with no size,
        // read or pixels line.
        ASSERT_EQ(got.size(), 2u) << result.text();
        EXPECT_EQ(got[1], picture + ": no picture, error " + std::to_string(c.code));
        EXPECT_FALSE(fs::exists(scratch / "out.pam"));
    }
}

TEST(EndToEnd, FailedWritesOnRealFiles)
{
    support::TempDir scratch;
    const std::string sample = (support::source_dir() / "samples" / "kalvory.iff").string();
    auto no_path = kalvory({sample});
    ASSERT_EQ(no_path.status, 0);
    // Without an output path the pixels line is the last one printed. It serves as the expected
    // line for both class versions below, so the planar path must reach the same checksum even
    // when its writes fail.
    const std::string pixels_line = lines(no_path.text()).back();

    for (const std::string version : {"45", "42"}) {
        SCOPED_TRACE("class version " + version);
        // The two outputs fail at different points: /dev/full can be opened but refuses the data,
        // while the second path cannot be opened because its folder does not exist. Both must end
        // in the same message and status.
        for (const std::string& out : {std::string("/dev/full"), (scratch / "no" / "such" / "folder.pam").string()}) {
            auto result = kalvory({sample, out}, version);
            EXPECT_EQ(result.status, 10);
            const auto got = lines(result.text());
            ASSERT_GE(got.size(), 2u);
            // Every row was still offered: the checksum is the whole picture's.
            EXPECT_EQ(got[got.size() - 2], pixels_line);
            EXPECT_EQ(got.back(), "cannot write " + out);
        }
    }

    // A pipe whose reader goes away after 1000 bytes: the next write fails (EPIPE) like any other, and no
    // SIGPIPE ends the run before it can say so.
    const fs::path fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string version : {"45", "42"}) {
        SCOPED_TRACE("a closed pipe, class version " + version);
        // The shell starts head as the reader in the background, then runs the program as $0 with
        // the picture and the pipe. The status is saved before wait, which would replace it with
        // its own. The raster of 256000 bytes is larger than a default Linux pipe holds, so the
        // program cannot finish writing before the reader has gone.
        const auto result = support::run(
            {"/bin/sh", "-c", "head -c 1000 \"$2\" > /dev/null & \"$0\" \"$1\" \"$2\"; status=$?; wait; exit $status",
             support::kalvory_binary().string(), sample, fifo.string()},
            {"KALVORY_CLASS_VERSION=" + version});
        EXPECT_EQ(result.status, 10) << result.text();
        const auto got = lines(result.text());
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.back(), "cannot write " + fifo.string());
    }

    const fs::path existing = scratch / "existing.pam";
    // The old file is longer than the new one, so output written over it without truncation would
    // leave a tail of x bytes and the wrong size.
    support::write_bytes(existing, std::vector<uint8_t>(1000000, 'x'));
    ::chmod(existing.c_str(), 0640);
    auto replaced = kalvory({sample, existing.string()});
    EXPECT_EQ(replaced.status, 0);
    // The header for 320 x 200 takes 69 bytes and the raster 256000, so the file must measure
    // 256069.
    EXPECT_EQ(fs::file_size(existing), 69u + 320 * 200 * 4);
    // Index 6 and not the last line, because a run with an output path also prints the line that
    // names the written file.
    EXPECT_EQ(lines(replaced.text())[6], pixels_line);
}

TEST(EndToEnd, VersionTextSurvivesTheLinker)
{
    // The raw bytes are searched because a string that no code uses may be dropped when the
    // program is linked, and no run of the program would show the loss.
    const auto binary = support::read_bytes(kalvory_binary());
    const std::string marker = "$VER: kalvory 1.0 (12.11.2026)";
    const auto found = std::search(binary.begin(), binary.end(), marker.begin(), marker.end());
    ASSERT_NE(found, binary.end());
    // The byte after the marker must be the terminating zero, so the stored text ends there and
    // has nothing added to it. The assertion before keeps this from reading at end().
    EXPECT_EQ(*(found + static_cast<std::ptrdiff_t>(marker.size())), 0);
}

// Whether an IFF picture's CAMG asks for hold-and-modify. ilbmtoppm widens those colours its own way,
// so the reader's tests hold them to netpbm on the bits the picture gives, and here they are left out.
bool is_hold_and_modify(const fs::path& file)
{
    constexpr uint32_t CAMG_HAM = 0x800;
    const auto bytes = support::read_bytes(file);
    // IFF stores its numbers with the highest byte first. The lambda checks no bounds: the loop
    // condition covers the chunk's eight header bytes, and the CAMG test covers the four that
    // follow.
    auto big_endian = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    // The first 12 bytes are the FORM mark, its length and the form type, so the first chunk
    // starts after them. A file too short for a chunk header there counts as not hold-and-modify.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = big_endian(at + 4);
        if (std::memcmp(&bytes[at], "CAMG", 4) == 0 && size >= 4 && at + 12 <= bytes.size())
            return (big_endian(at + 8) & CAMG_HAM) != 0;
        // Chunk data is padded to an even length, but the pad byte is not counted in the size. A
        // chunk of 5 bytes therefore moves the position on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

TEST(EndToEndCorpus, IlbmMatchesNetpbm)
{
    support::TempDir scratch;
    auto files = files_in(corpus_dir() / "ilbm", [](const fs::path&) { return true; });
    for (const auto& made : ppmtoilbm_variants(scratch))
        files.push_back(made);
    // The generator offers 12 variants, so 15 cannot be reached without pictures from the corpus
    // folder. An empty folder fails here instead of passing unnoticed.
    ASSERT_GE(files.size(), 15u);
    for (const auto& file : files) {
        if (is_hold_and_modify(file))
            continue;
        auto expected = support::reference_ilbm(file);
        if (!expected) {
            // netpbm reads neither ACBM nor vertical-word compression: the reader's own tests hold
            // those against the same pictures laid out as plain ILBM.
            const std::string name = file.filename().string();
            EXPECT_TRUE(name.find("acbm") != std::string::npos || name.find("atari") != std::string::npos) << file;
            continue;
        }
        expect_matches_netpbm(file, *expected, scratch);
    }
}

TEST(EndToEndCorpus, PnmAndPamMatchNetpbm)
{
    support::TempDir scratch;
    auto files = files_in(corpus_dir() / "netpbm", is_pnm_or_pam);
    for (const auto& file : files_in(corpus_dir() / "pam", is_pnm_or_pam))
        files.push_back(file);
    // Only pictures that netpbm could read are counted. Without the minimum at the end, the test
    // would pass on an empty corpus or when the reference decoding failed for every file.
    size_t compared = 0;
    for (const auto& file : files) {
        auto expected = support::reference_pnm(file);
        if (!expected) {
            SCOPED_TRACE(file.string());
            // What netpbm refuses, kalvory refuses too.
            EXPECT_EQ(kalvory({file.string()}).status, 10);
            continue;
        }
        expect_matches_netpbm(file, *expected, scratch);
        compared++;
    }
    EXPECT_GE(compared, 5u);
}

// The planar path gives exactly the true-colour path's pixels for every picture that it can carry
// whole: at most 256 colours, and no alpha beyond one transparent colour.
TEST(EndToEndCorpus, BothPathsAgree)
{
    support::TempDir scratch;
    size_t compared = 0;
    for (const char* folder : {"ilbm", "png", "gif", "bmp", "netpbm", "pam"}) {
        for (const auto& file : files_in(corpus_dir() / folder, [](const fs::path&) { return true; })) {
            // The picture is decoded in the test itself to learn its layout and masking, since the
            // planar path is expected to match only where nothing has to be given up. Files that
            // do not decode are passed over, as are those with direct colour, a mask plane or full
            // alpha.
            const auto decoded = support::decode_file(file);
            if (decoded.error != host::Error::none || decoded.picture.layout == host::Picture::Layout::argb ||
                decoded.picture.mask_plane || decoded.picture.masking == host::Masking::alpha)
                continue;
            SCOPED_TRACE(file.string());
            auto modern = kalvory({file.string(), (scratch / "modern.pam").string()}, "45");
            auto legacy = kalvory({file.string(), (scratch / "legacy.pam").string()}, "42");
            ASSERT_EQ(modern.status, 0) << modern.text();
            ASSERT_EQ(legacy.status, 0) << legacy.text();
            EXPECT_EQ(lines(modern.text()).back(), "wrote " + (scratch / "modern.pam").string());
            // The last line names each run's own output file and so must differ. The line before
            // it holds the byte count and checksum, and that one must be equal.
            EXPECT_EQ(lines(modern.text()).rbegin()[1], lines(legacy.text()).rbegin()[1]);
            EXPECT_TRUE(support::read_bytes(scratch / "modern.pam") == support::read_bytes(scratch / "legacy.pam"));
            compared++;
        }
    }
    // The filter above skips silently, so this count guards against it letting too few pictures
    // through to mean anything.
    EXPECT_GE(compared, 40u);
}

// The same for the indexed pictures of the TGA and PCX readers, made with ffmpeg and netpbm from one
// plasma, and one colour map whose entry of a clear attribute bit becomes a transparent colour.
TEST(EndToEndConverted, BothPathsAgreeOnIndexedTgaAndPcx)
{
    support::TempDir scratch;
    const std::string plasma = (scratch / "plasma.ppm").string(), few = (scratch / "few.ppm").string(),
                      two = (scratch / "two.ppm").string();
    ASSERT_EQ(
        support::run({"/usr/bin/convert", "-size", "29x13", "-seed", "4", "plasma:fractal", "-depth", "8", plasma})
            .status,
        0);
    // The reduced copies suit the makers that need few colours: 16 for the colour-mapped TGA and
    // the planar and packed PCX, and 2 for the mono PCX.
    ASSERT_EQ(support::run({"/usr/bin/convert", plasma, "-colors", "16", few}).status, 0);
    ASSERT_EQ(support::run({"/usr/bin/convert", plasma, "-colors", "2", two}).status, 0);
    // Builds the argument list only; the run comes later with the other makers. The -nostdin
    // option keeps ffmpeg from reading the test's input, and -y from asking before it overwrites.
    const auto ffmpeg = [](const std::string& in, const char* format, const char* codec, const fs::path& out) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v",   "error", "-y",  "-i",
                                        in,       "-pix_fmt", format, "-c:v",  codec, out.string()};
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"pal8.tga", ffmpeg(plasma, "pal8", "targa", scratch / "pal8.tga")},
        {"grey.tga", ffmpeg(plasma, "gray", "targa", scratch / "grey.tga")},
        {"cmap.tga", {"ppmtotga", "-cmap", few}},
        {"pal8.pcx", ffmpeg(plasma, "pal8", "pcx", scratch / "pal8.pcx")},
        {"planes.pcx", {"ppmtopcx", few}},
        {"packed.pcx", {"ppmtopcx", "-packed", few}},
        {"mono.pcx", {"ppmtopcx", two}},
    };
    std::vector<fs::path> files;
    for (const auto& [name, argv] : makers) {
        const auto made = support::run(argv);
        ASSERT_EQ(made.status, 0) << name << ": " << made.err;
        // ffmpeg writes the file named in its arguments, while the netpbm tools print the picture
        // to standard output, which has to be saved here.
        if (argv[0] != "ffmpeg")
            support::write_bytes(scratch / name, made.out);
        files.push_back(scratch / name);
    }
    // 2 × 2 through a 16-bit colour map: red, green, and a blue whose attribute bit is clear.
    const auto keyed =
        support::tga_file(1, 2, 2, 8, 0x21, {0, 1, 2, 1}, 0, 3, 16, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x00}).bytes();
    support::write_bytes(scratch / "keyed.tga", keyed);
    files.push_back(scratch / "keyed.tga");

    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto decoded = support::decode_file(file);
        ASSERT_EQ(decoded.error, host::Error::none);
        // Confirms that the reader kept the indexes. A picture widened to direct colour would no
        // longer test the indexed case that this comparison is about.
        ASSERT_EQ(decoded.picture.layout, host::Picture::Layout::chunky);
        auto modern = kalvory({file.string(), (scratch / "modern.pam").string()}, "45");
        auto legacy = kalvory({file.string(), (scratch / "legacy.pam").string()}, "42");
        ASSERT_EQ(modern.status, 0) << modern.text();
        ASSERT_EQ(legacy.status, 0) << legacy.text();
        EXPECT_EQ(lines(modern.text()).rbegin()[1], lines(legacy.text()).rbegin()[1]);
        EXPECT_TRUE(support::read_bytes(scratch / "modern.pam") == support::read_bytes(scratch / "legacy.pam"));
    }
    // Makes sure that the clear attribute bit really became a transparent colour. Otherwise the
    // two paths could agree on a fully opaque picture and the test would say nothing about
    // transparency.
    EXPECT_EQ(support::decode_file(scratch / "keyed.tga").picture.masking, host::Masking::transparent_colour);
}

// Indexed TIFFs (palettes and greys, each way up) stay indexed, so both paths give the same file.
TEST(EndToEndMade, IndexedTiffsAgreeOnBothPaths)
{
    support::TempDir scratch;
    const fs::path source = scratch / "source.ppm";
    support::make_with({"/usr/bin/convert", "-size", "37x21", "-seed", "7", "plasma:fractal", source.string()});
    // The 37-pixel rows do not fill whole bytes at the smaller depths: they need 5 bytes at one
    // bit, 10 at two bits and 19 at four. The padding at the end of each row is therefore tested
    // along with the palettes, greys and compressions.
    const std::vector<std::vector<std::string>> variants = {
        {"-colors", "16", "-type", "palette", "-depth", "4"},
        {"-colors", "230", "-type", "palette", "-compress", "lzw"},
        {"-colors", "2", "-type", "palette", "-depth", "1"},
        {"-colorspace", "gray", "-depth", "2"},
        {"-monochrome", "-compress", "group4"},
        {"-colorspace", "gray", "-depth", "8", "-define", "quantum:polarity=min-is-white"},
    };
    for (const auto& options : variants) {
        SCOPED_TRACE(options[1]);
        const fs::path file = scratch / "indexed.tif";
        std::vector<std::string> argv = {"/usr/bin/convert", source.string()};
        // The options stand between the source and the output because convert applies them to the
        // picture it has already read.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file.string());
        support::make_with(argv);
        // Stops the test if the file was not kept as indexes, since the agreement checked below is
        // promised only for indexed pictures.
        ASSERT_EQ(support::decode_file(file).picture.layout, host::Picture::Layout::chunky);
        auto modern = kalvory({file.string(), (scratch / "modern.pam").string()}, "45");
        auto legacy = kalvory({file.string(), (scratch / "legacy.pam").string()}, "42");
        ASSERT_EQ(modern.status, 0) << modern.text();
        ASSERT_EQ(legacy.status, 0) << legacy.text();
        EXPECT_EQ(lines(modern.text()).rbegin()[1], lines(legacy.text()).rbegin()[1]);
        EXPECT_TRUE(support::read_bytes(scratch / "modern.pam") == support::read_bytes(scratch / "legacy.pam"));
    }
}

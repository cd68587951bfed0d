// The GIF reader against the GIF decoder suite's expected first frames, netpbm, its store and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support/allocation_sweep.h"
#include "support/bombs.h"
#include "support/reference.h"
#include "support/store_check.h"
#include "support/support.h"

namespace {

using host::Error;
using host::Picture;

std::filesystem::path gif_dir()
{
    return support::corpus_dir() / "gif";
}

// One test of the suite: its file, the screen it declares, and the RGBA files of its first and last frames
// ("" when it expects none). `forced` marks a file that asks for no delay but that most readers animate.
struct SuiteCase {
    std::string name;
    std::string input;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string first_pixels;
    std::string last_pixels;
    bool forced = false;
};

std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    const auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The .conf files are INI: [config] with input, width, height and frames; one section per frame.
SuiteCase read_conf(const std::filesystem::path& conf)
{
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::ifstream in(conf);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            sections[section][trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    auto& config = sections["config"];
    SuiteCase test;
    test.name = conf.stem().string();
    test.input = config["input"];
    test.width = static_cast<uint32_t>(std::stoul(config["width"]));
    test.height = static_cast<uint32_t>(std::stoul(config["height"]));
    const std::string frames = config["frames"];
    const std::string first = frames.substr(0, frames.find(','));
    const std::string last = frames.substr(frames.rfind(',') == std::string::npos ? 0 : frames.rfind(',') + 1);
    if (!first.empty()) {
        test.first_pixels = sections[first]["pixels"];
        test.last_pixels = sections[last]["pixels"];
    }
    test.forced = config["force-animation"] == "yes";
    return test;
}

std::vector<SuiteCase> suite()
{
    std::vector<SuiteCase> cases;
    for (const auto& entry : std::filesystem::directory_iterator(gif_dir()))
        if (entry.path().extension() == ".conf")
            cases.push_back(read_conf(entry.path()));
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return cases;
}

// The colour of a fully transparent pixel means nothing; the suite writes it as black.
support::Image clear_is_black(support::Image image)
{
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        if (image.rgba[i + 3] == 0)
            std::fill_n(&image.rgba[i], 4, uint8_t{0});
    return image;
}

// Images that ask for no delay are shown at once, as one frame. The suite's readers animate the files it
// marks as forced all the same; here those show every image at once, which is the suite's last frame.
TEST(GifReaderSuite, FirstFramesMatchTheSuite)
{
    const auto cases = suite();
    ASSERT_GT(cases.size(), 70u);
    size_t compared = 0;
    for (const SuiteCase& test : cases) {
        if (test.first_pixels.empty())
            continue;
        SCOPED_TRACE(test.name);
        const support::Decoded decoded = support::decode_file(gif_dir() / test.input);
        if (test.name == "max-codes") {
            // Its codes start wider than any palette index, which giflib does not read.
            EXPECT_EQ(decoded.error, Error::unsupported);
            continue;
        }
        if (test.name == "no-data") {
            // The suite shows its screen, clear; a file that holds no image has no picture to give.
            EXPECT_EQ(decoded.error, Error::corrupt);
            continue;
        }
        if (decoded.error != Error::none) {
            ADD_FAILURE() << "error " << static_cast<int>(decoded.error);
            continue;
        }
        EXPECT_STREQ(decoded.format, "GIF");
        const auto pixels = support::read_bytes(gif_dir() / (test.forced ? test.last_pixels : test.first_pixels));
        const support::Image expected{test.width, test.height, pixels};
        const support::Image got = clear_is_black(decoded.image);
        EXPECT_TRUE(got == expected) << support::first_difference(got, expected);
        compared++;
    }
    EXPECT_GT(compared, 60u);
}

// Files for which the suite expects no frame at all: a screen of no size, one past the limits, a code the
// decoder has not defined. Each fails cleanly, or gives a picture that keeps the store's rules.
TEST(GifReaderSuite, FilesWithoutAFrameFailOrDecodeCleanly)
{
    for (const SuiteCase& test : suite()) {
        if (!test.first_pixels.empty())
            continue;
        SCOPED_TRACE(test.name);
        const support::Decoded decoded = support::decode_file(gif_dir() / test.input);
        if (decoded.error != Error::none)
            continue;
        EXPECT_EQ(support::store_fault(decoded.picture, host::Limits{}.max_pixels), std::nullopt);
    }
    EXPECT_EQ(support::decode_file(gif_dir() / "zero-size.gif").error, Error::corrupt);
    EXPECT_EQ(support::decode_file(gif_dir() / "max-size.gif").error, Error::too_large);
}

// A real animation, whose first image fills the screen, as netpbm sees its first image.
TEST(GifReaderReference, AnimationMatchesGiftopnm)
{
    const auto file = gif_dir() / "rotating_earth.gif";
    const auto expected = support::reference_gif(file);
    ASSERT_TRUE(expected);
    const support::Decoded decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_TRUE(decoded.image == *expected) << support::first_difference(decoded.image, *expected);
}

struct StoreCase {
    const char* file;
    Picture::Layout layout;
    uint8_t depth;
    uint8_t masking;
    size_t palette;
    uint16_t transparent;  // when masking is 2
};

TEST(GifReaderStore, IndexedWhileOneTableServes)
{
    using L = Picture::Layout;
    const StoreCase cases[] = {
        {"four-colors.gif", L::chunky, 3, 0, 8, 0},
        {"depth1.gif", L::chunky, 1, 0, 2, 0},
        {"transparent.gif", L::chunky, 3, 2, 8, 2},
        {"invalid-transparent.gif", L::chunky, 3, 0, 8, 0},  // its index is past the table
        {"disabled-transparent.gif", L::chunky, 3, 0, 8, 0},
        {"missing-pixels.gif", L::chunky, 4, 2, 9, 8},  // the uncovered screen gets an entry of its own
        {"images-combine.gif", L::chunky, 3, 0, 8, 0},  // four images, one table
        {"local-color-table.gif", L::chunky, 1, 0, 2, 0},
        {"high-color.gif", L::argb, 24, 0, 0, 0},  // four images, each with its own table
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.file);
        const support::Decoded decoded = support::decode_file(gif_dir() / c.file);
        ASSERT_EQ(decoded.error, Error::none);
        const Picture& picture = decoded.picture;
        EXPECT_EQ(picture.layout, c.layout);
        EXPECT_EQ(picture.depth, c.depth);
        EXPECT_EQ(static_cast<uint8_t>(picture.masking), c.masking);
        EXPECT_EQ(picture.alpha, c.masking != 0);
        if (c.layout == L::chunky) {
            EXPECT_EQ(picture.palette.size(), c.palette);
        }
        if (c.masking == 2) {
            EXPECT_EQ(picture.transparent, c.transparent);
        }
    }
}

// An LZW code size wider than the table lets a pixel name an entry past its end: it shows black and
// opaque, and the colour that stands for the uncovered screen must not be that entry.
TEST(GifReaderStore, IndicesPastTheTableStayOpaqueBesideHoles)
{
    const std::vector<uint8_t> file = {'G',  'I', 'F',  '8',  '9', 'a', 2, 0, 1, 0,
                                       0x80, 0,   0,                   // a 2 x 1 screen with a table of two
                                       255,  0,   0,    0,    255, 0,  // red, green
                                       0x2C, 0,   0,    0,    0,   1,   0, 1, 0, 0,  // one 1 x 1 image at the left
                                       2,    2,   0x54, 0x01, 0,  // code size 2: clear, index 2, end, three bits each
                                       0x3B};
    const support::Decoded decoded = support::decode_bytes(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_EQ(decoded.picture.layout, Picture::Layout::chunky);
    EXPECT_EQ(decoded.picture.palette.size(), 4u);
    EXPECT_EQ(decoded.picture.transparent, 3);
    EXPECT_EQ(decoded.image.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 0}));
}

// Every LZW code before the last pixel names a string the table holds or the one it defines next; any
// other breaks the data, which giflib would turn into pixels of its own. A 3 x 1 image of code size 2:
// clear is 4, end 5, and 6 the first code the table defines.
TEST(GifReaderMalformed, AnUndefinedLzwCodeIsCorrupt)
{
    // Three-bit codes, lowest bit first, in one sub-block.
    auto image_of = [](std::initializer_list<uint32_t> codes) {
        std::vector<uint8_t> data((codes.size() * 3 + 7) / 8, 0);
        size_t bit = 0;
        for (uint32_t code : codes)
            for (uint32_t k = 0; k < 3; k++, bit++)
                data[bit / 8] |= static_cast<uint8_t>(((code >> k) & 1) << (bit % 8));
        std::vector<uint8_t> file = {'G',  'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0x80, 0, 0,  // 3 x 1, two colours
                                     255,  0,   0,   0,   255, 0,                            // red, green
                                     0x2C, 0,   0,   0,   0,   3,   0, 1, 0, 0, 2};          // the image, code size 2
        file.push_back(static_cast<uint8_t>(data.size()));
        file.insert(file.end(), data.begin(), data.end());
        file.insert(file.end(), {0, 0x3B});
        return file;
    };
    const std::vector<uint8_t> red{255, 0, 0, 255};
    const std::vector<uint8_t> green{0, 255, 0, 255};
    auto row = [](std::initializer_list<std::vector<uint8_t>> pixels) {
        std::vector<uint8_t> rgba;
        for (const auto& pixel : pixels)
            rgba.insert(rgba.end(), pixel.begin(), pixel.end());
        return rgba;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        Error expected;
        std::vector<uint8_t> rgba;
    };
    const Case cases[] = {
        {"indices alone", image_of({4, 0, 1, 0, 5}), Error::none, row({red, green, red})},
        {"the code the table defines next", image_of({4, 0, 6, 5}), Error::none, row({red, red, red})},
        {"a code past the one defined next", image_of({4, 0, 7, 5}), Error::corrupt, {}},
        {"the next code with nothing before it", image_of({4, 6, 0, 5}), Error::corrupt, {}},
        {"an undefined code after the last pixel", image_of({4, 0, 1, 0, 7, 5}), Error::none, row({red, green, red})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::Decoded decoded = support::decode_bytes(c.file);
        EXPECT_EQ(decoded.error, c.expected);
        if (decoded.error == Error::none) {
            EXPECT_EQ(decoded.image.rgba, c.rgba);
        }
    }
}

// LZW data from a plain encoder that clears its table only at the start: once 4096 strings are defined the
// codes stay 12 bits wide and the table as it is, which writers may do and decoders must follow. A code
// widens once the encoder has defined the string one past the width's reach, as the decoder, a code
// behind, reads it.
std::vector<uint8_t> lzw_without_clears(const std::vector<uint8_t>& indices, uint8_t code_size)
{
    const uint32_t clear = 1u << code_size;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    uint32_t next = clear + 2;
    uint32_t width = code_size + 1u;
    std::vector<uint8_t> data;
    uint64_t bits = 0;
    uint32_t held = 0;
    auto put = [&](uint32_t code) {
        bits |= uint64_t{code} << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8)
            data.push_back(static_cast<uint8_t>(bits));
    };
    put(clear);
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); i++) {
        const auto found = table.find({prefix, indices[i]});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(prefix);
        if (next < 4096) {
            table[{prefix, indices[i]}] = next++;
            if (next > (1u << width) && width < 12)
                width++;
        }
        prefix = indices[i];
    }
    put(prefix);
    put(clear + 1);
    if (held > 0)
        data.push_back(static_cast<uint8_t>(bits));
    return data;
}

// A GIF of one screen-sized image, or of the same pixels interlaced, in a table of 2^code_size grey levels.
std::vector<uint8_t> gif_of(uint16_t width, uint16_t height, const std::vector<uint8_t>& rows, uint8_t code_size,
                            bool interlaced)
{
    std::vector<uint8_t> stored;
    if (!interlaced) {
        stored = rows;
    } else {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < height; y += step)
                stored.insert(stored.end(), rows.begin() + y * width, rows.begin() + (y + 1) * width);
    }
    const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
    const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    std::vector<uint8_t> file = {'G',
                                 'I',
                                 'F',
                                 '8',
                                 '9',
                                 'a',
                                 lo(width),
                                 hi(width),
                                 lo(height),
                                 hi(height),
                                 static_cast<uint8_t>(0x80 | (code_size - 1)),
                                 0,
                                 0};
    for (uint32_t i = 0; i < (1u << code_size); i++)
        file.insert(file.end(), 3, static_cast<uint8_t>(i * 255 / ((1u << code_size) - 1)));
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, lo(width), hi(width), lo(height), hi(height),
                             static_cast<uint8_t>(interlaced ? 0x40 : 0), code_size});
    const std::vector<uint8_t> data = lzw_without_clears(stored, code_size);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        file.push_back(static_cast<uint8_t>(length));
        file.insert(file.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    file.insert(file.end(), {0, 0x3B});
    return file;
}

// Noise that fills the table, then runs long enough to cross rows, at the narrowest and widest code sizes,
// decoded into the screen (one image) and through the file's row order (interlaced): every pixel is the
// grey of its index.
TEST(GifReaderLzw, FullTableLongStringsAndEveryCodeWidth)
{
    constexpr uint16_t WIDTH = 97;
    constexpr uint16_t HEIGHT = 211;
    for (const uint8_t code_size : {2, 5, 8}) {
        std::vector<uint8_t> rows(size_t{WIDTH} * HEIGHT);
        uint32_t state = 12345;
        const uint32_t colours = 1u << code_size;
        for (size_t i = 0; i < rows.size(); i++) {
            state = state * 1103515245u + 12345u;
            // Noise in the first half, then runs of 1 to 400 pixels.
            rows[i] = static_cast<uint8_t>(i < rows.size() / 2 ? (state >> 16) % colours
                                                               : (i / 400 + (i % 3 == 0)) % colours);
        }
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(code_size) + (interlaced ? " interlaced" : ""));
            const support::Decoded decoded = support::decode_bytes(gif_of(WIDTH, HEIGHT, rows, code_size, interlaced));
            ASSERT_EQ(decoded.error, Error::none);
            ASSERT_EQ(decoded.image.rgba.size(), rows.size() * 4);
            for (size_t i = 0; i < rows.size(); i++) {
                const auto grey = static_cast<uint8_t>(rows[i] * 255 / (colours - 1));
                ASSERT_EQ(decoded.image.rgba[i * 4], grey) << "pixel " << i;
                ASSERT_EQ(decoded.image.rgba[i * 4 + 3], 255) << "pixel " << i;
            }
        }
    }
}

TEST(GifReaderLimits, TheScreenIsCheckedAgainstTheLimits)
{
    host::Limits limits;
    limits.max_pixels = 65535;
    EXPECT_EQ(support::decode_file(gif_dir() / "max-width.gif", limits).error, Error::none);
    limits.max_pixels = 65534;
    EXPECT_EQ(support::decode_file(gif_dir() / "max-width.gif", limits).error, Error::too_large);
}

// With no table at all the colours are the reader's to choose; there is nothing to read them from.
TEST(GifReaderStore, AnImageWithoutAnyColourTableIsUnsupported)
{
    constexpr size_t SCREEN_FLAGS_AT = 10;
    constexpr size_t GLOBAL_TABLE_AT = 13;
    std::vector<uint8_t> file = support::gif_bomb(4, 4, {{.width = 4, .height = 4}});
    ASSERT_EQ(support::decode_bytes(file).error, Error::none);
    file[SCREEN_FLAGS_AT] = 0;
    file.erase(file.begin() + GLOBAL_TABLE_AT, file.begin() + GLOBAL_TABLE_AT + 6);
    EXPECT_EQ(support::decode_bytes(file).error, Error::unsupported);
}

// The screen is paid for by the images of the first frame: around the area they cover it may hold 64
// times as much again, or a megapixel where that is more.
TEST(GifReaderLimits, TheScreenIsBoundedByTheAreaTheFrameCovers)
{
    using Images = std::vector<support::GifImage>;
    const support::GifImage dot{};
    const support::GifImage square{.width = 160, .height = 160};  // 64 x 25600 is past the megapixel
    const support::GifImage left_half{.width = 80, .height = 160};
    const support::GifImage right_half{.left = 80, .width = 80, .height = 160};
    struct Case {
        const char* what;
        uint16_t width;
        uint16_t height;
        Images images;
        Error expected;
    };
    const Case cases[] = {
        {"a megapixel around a dot", 1024, 1024, {dot}, Error::none},
        {"a row more", 1025, 1024, {dot}, Error::too_large},
        {"65 times the square", 1664, 1000, {square}, Error::none},
        {"a column more", 1665, 1000, {square}, Error::too_large},
        {"two halves of one frame", 1664, 1000, {left_half, right_half}, Error::none},
        {"the second half in the next frame",
         1664,
         1000,
         {{.width = 80, .height = 160, .delayed = true}, right_half},
         Error::too_large},
        {"a square mostly off the screen", 1664, 1000, {{.left = 1600, .width = 160, .height = 160}}, Error::too_large},
        {"a dot off the screen", 1024, 1024, {{.left = 1024}}, Error::none},
        {"no image at all", 16, 16, {}, Error::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::Decoded decoded = support::decode_bytes(support::gif_bomb(c.width, c.height, c.images));
        EXPECT_EQ(decoded.error, c.expected);
        if (decoded.error == Error::none) {
            EXPECT_EQ(decoded.picture.width, c.width);
            EXPECT_EQ(decoded.picture.height, c.height);
        }
    }
}

// An image holds no more pixels than its LZW data can stand for, even coded as tightly as LZW allows.
TEST(GifReaderLimits, EachImageIsBoundedByItsData)
{
    struct Case {
        const char* what;
        support::GifImage image;
        Error expected;
    };
    const Case cases[] = {
        {"a megapixel coded tightly", {.width = 1024, .height = 1024}, Error::none},
        {"a megapixel claimed by the data of 256 pixels",
         {.width = 1024, .height = 1024, .coded_pixels = 256},
         Error::too_large},
        {"data that ends early, inside the bound", {.width = 64, .height = 64, .coded_pixels = 4000}, Error::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::Decoded decoded = support::decode_bytes(support::gif_bomb(1024, 1024, {c.image}));
        EXPECT_EQ(decoded.error, c.expected);
        if (decoded.error != Error::none)
            continue;
        for (size_t i = 0; i < decoded.image.rgba.size(); i += 4)
            ASSERT_EQ(decoded.image.rgba[i] | decoded.image.rgba[i + 1] | decoded.image.rgba[i + 2], 0) << i / 4;
    }
}

// giflib allocates with malloc and takes no allocator; the reader's own blocks, the indices, the block that
// the tiles of a frame are decoded into, and the ARGB store it may turn to mid-frame, are counted. Failing
// each gives no_memory, with giflib closed behind it. A picture of one image is decoded into the screen.
TEST(GifReaderMemory, EveryCountedAllocationThatFailsIsNoMemory)
{
    for (const auto& [name, allocations] : {std::pair{"four-colors.gif", 1u}, std::pair{"high-color.gif", 3u}}) {
        SCOPED_TRACE(name);
        const auto sweep = support::sweep_allocation_faults(support::read_bytes(gif_dir() / name));
        EXPECT_EQ(sweep.fault, "");
        EXPECT_EQ(sweep.allocations, allocations);
    }
}

TEST(GifReaderMalformed, SweepOfSmallFiles)
{
    for (const char* name : {"four-colors.gif", "transparent.gif", "images-combine.gif", "local-color-table.gif",
                             "animation.gif", "interlace.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(support::sweep_malformed(support::read_bytes(gif_dir() / name)), "");
    }
}

}  // namespace

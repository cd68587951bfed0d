// The first frame's flags, read from the JPEG XL headers before it: headers written bit by bit here for the
// shapes that cjxl 0.7 does not write, cjxl's own files, and libjxl's pictures that draw splines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/modules/jxl_frame.h"
#include "support/sources.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using host::jxl_frame::first_frame_flags;

// Bits written least significant first, as the codestream packs them.
class BitWriter {
public:
    BitWriter& put(uint64_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; i++, at_++) {
            if (at_ % 8 == 0)
                bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (at_ % 8));
        }
        return *this;
    }
    BitWriter& align()
    {
        at_ = (at_ + 7) / 8 * 8;
        return *this;
    }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// FF 0A and a 16 × 16 picture (the small form: 5 bits of height / 8 − 1, ratio 1:1).
BitWriter signature_and_size()
{
    BitWriter bits;
    bits.put(0xFF, 8).put(0x0A, 8);
    bits.put(1, 1).put(1, 5).put(1, 3);
    return bits;
}

// The metadata of an 8-bit picture, not all default, whose colour encoding is also not: `icc` or sRGB's
// enumerated fields; with `extra_fields`, orientation 1 and a preview or an animation as asked.
struct Shape {
    bool icc = false;
    bool preview = false;
    bool animation = false;
    bool alpha_named = false;  // an alpha channel with a name of 3 letters
    bool extension = false;    // one extension of 10 bits
};

std::vector<uint8_t> codestream(const Shape& shape, uint64_t frame_flags)
{
    BitWriter bits = signature_and_size();
    bits.put(0, 1);  // metadata not all default
    const bool extra_fields = shape.preview || shape.animation;
    bits.put(extra_fields, 1);
    if (extra_fields) {
        bits.put(0, 3).put(0, 1);  // orientation, no intrinsic size
        bits.put(shape.preview, 1);
        if (shape.preview)
            bits.put(1, 1).put(0, 2).put(1, 3);  // div8, 16 high, 1:1
        bits.put(shape.animation, 1);
        if (shape.animation)
            bits.put(0, 2).put(0, 2).put(1, 2).put(5, 3).put(0, 1);  // 100/1 ticks, 5 loops, no timecodes
    }
    bits.put(0, 1).put(0, 2);  // integer samples of 8 bits
    bits.put(1, 1);            // 16-bit buffers suffice
    if (shape.alpha_named) {
        bits.put(1, 2);                                          // one extra channel
        bits.put(0, 1).put(0, 2).put(0, 1).put(0, 2).put(0, 2);  // alpha, 8 bits, no shift
        bits.put(1, 2).put(3, 4).put('a', 8).put('b', 8).put('c', 8);
        bits.put(1, 1);  // associated
    } else {
        bits.put(0, 2);
    }
    bits.put(1, 1);                              // XYB
    bits.put(0, 1).put(shape.icc, 1).put(0, 2);  // the colour encoding: ICC or not, RGB
    if (!shape.icc)
        bits.put(1, 2).put(1, 2).put(0, 1).put(2, 2).put(13 - 2, 4).put(1, 2);  // D65, sRGB, sRGB's curve, relative
    if (extra_fields)
        bits.put(1, 1);  // tone mapping all default
    if (shape.extension)
        bits.put(1, 2).put(0, 4).put(1, 2).put(9, 4).put(0x3FF, 10);  // extension 0 of 10 bits, and its bits
    else
        bits.put(0, 2);
    bits.put(0, 1).put(1, 1).put(0, 3);  // transform data: the default opsin matrix, no custom weights
    bits.align();
    bits.put(0, 1).put(0, 2).put(1, 1);  // the frame: regular, modular
    bits.put(2, 2).put(frame_flags - 17, 8);
    bits.put(0, 16);  // some of the rest of the frame header
    return bits.bytes();
}

TEST(JxlFrameFlags, ReadPastEveryHeaderShape)
{
    const struct {
        const char* name;
        Shape shape;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"plain", {}, 0x1F},
        {"animation", {.animation = true}, 0x1F},
        {"named alpha channel", {.alpha_named = true}, 0x1F},
        {"an extension", {.extension = true}, 0x1F},
        {"ICC profile before the frame", {.icc = true}, std::nullopt},
        {"preview before the frame", {.preview = true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = codestream(c.shape, 0x1F);
        EXPECT_EQ(first_frame_flags(file), c.expected);
        // Cut anywhere in the headers, the flags are never guessed.
        for (size_t keep = 0; keep + 2 < file.size(); keep++)
            EXPECT_EQ(first_frame_flags(std::span(file).first(keep)), std::nullopt) << "kept " << keep;
    }
}

TEST(JxlFrameFlags, ContainerPartsAreJoined)
{
    const std::vector<uint8_t> stream = codestream({}, 33);
    // A box of a 32-bit size; a part of the codestream starts with its index.
    const auto box = [](const char* type, std::span<const uint8_t> contents, bool part) {
        const size_t header = part ? 12 : 8;
        std::vector<uint8_t> out(header + contents.size(), 0);
        out[3] = static_cast<uint8_t>(out.size());
        std::copy(type, type + 4, out.begin() + 4);
        std::copy(contents.begin(), contents.end(), out.begin() + static_cast<std::ptrdiff_t>(header));
        return out;
    };
    std::vector<uint8_t> file = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const auto ftyp = box("ftyp", std::vector<uint8_t>{'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '}, false);
    file.insert(file.end(), ftyp.begin(), ftyp.end());
    // The codestream in three parts, split inside the size header and inside the frame's flags.
    for (const auto& part :
         {std::span(stream).first(3), std::span(stream).subspan(3, stream.size() - 8), std::span(stream).last(5)}) {
        const auto jxlp = box("jxlp", part, true);
        file.insert(file.end(), jxlp.begin(), jxlp.end());
    }
    EXPECT_EQ(first_frame_flags(file), 33u);
}

// cjxl's files: the noise flag where it draws photon noise, no flags otherwise; libjxl's own pictures of
// splines (its test data, installed by scripts/install-deps) have the splines flag.
TEST(JxlFrameFlags, CjxlFilesAndLibjxlsSplines)
{
    support::TempDir dir;
    const fs::path png = support::write_source_png(dir, "source", {.alpha = support::SourceAlpha::binary});
    const struct {
        std::vector<std::string> options;
        uint64_t expected;
    } cases[] = {
        {{"-d", "0"}, 0},
        {{"-d", "1"}, 0},
        {{"-d", "1", "--container=1"}, 0},
        {{"-d", "1", "--photon_noise=ISO3200"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        const fs::path out = dir / "out.jxl";
        std::vector<std::string> argv = {"cjxl", png.string(), out.string(), "--quiet"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        support::make_with(argv);
        EXPECT_EQ(first_frame_flags(support::read_bytes(out)), c.expected);
    }
    const fs::path testdata = "/usr/share/libjxl-testdata/jxl";
    if (!fs::exists(testdata / "splines.jxl"))
        GTEST_SKIP() << "libjxl's test data is not installed";
    for (const char* name : {"splines.jxl", "spline_on_first_frame.jxl"}) {
        SCOPED_TRACE(name);
        const auto flags = first_frame_flags(support::read_bytes(testdata / name));
        ASSERT_TRUE(flags);
        EXPECT_NE(*flags & host::jxl_frame::FLAG_SPLINES, 0u);
    }
}

}  // namespace

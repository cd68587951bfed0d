// The colour reduction of the legacy layout: exact for few colours, close and exact-nearest otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "framework/quantise.h"
#include "support/support.h"

namespace {

using host::Quantised;
using host::Rgb;

struct Argb {
    std::vector<uint8_t> bytes;
    void add(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { bytes.insert(bytes.end(), {a, r, g, b}); }
    size_t pixels() const { return bytes.size() / 4; }
};

int distance(const uint8_t* p, const Rgb& c)
{
    const int dr = p[1] - c.r;
    const int dg = p[2] - c.g;
    const int db = p[3] - c.b;
    return dr * dr + dg * dg + db * db;
}

// Each index is in range (or the key for alpha 0), and names the nearest palette colour, the lowest
// index among equals. Gives the first pixel that breaks this, or "".
std::string check_nearest(const Argb& in, const Quantised& q, bool key)
{
    if (q.indices.size() != in.pixels())
        return "index count " + std::to_string(q.indices.size());
    for (size_t i = 0; i < in.pixels(); i++) {
        const uint8_t* p = in.bytes.data() + 4 * i;
        const size_t index = q.indices.data()[i];
        if (key && p[0] == 0) {
            if (index != q.palette.size())
                return "keyed pixel " + std::to_string(i) + " has index " + std::to_string(index);
            continue;
        }
        if (index >= q.palette.size())
            return "pixel " + std::to_string(i) + " has index " + std::to_string(index);
        size_t best = 0;
        for (size_t k = 1; k < q.palette.size(); k++)
            if (distance(p, q.palette[k]) < distance(p, q.palette[best]))
                best = k;
        if (best != index)
            return "pixel " + std::to_string(i) + " has index " + std::to_string(index) + ", nearest is " +
                   std::to_string(best);
    }
    return "";
}

// Mean squared error per channel over the opaque pixels.
double mean_squared_error(const Argb& in, const std::vector<Rgb>& palette, const uint8_t* indices)
{
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < in.pixels(); i++) {
        const uint8_t* p = in.bytes.data() + 4 * i;
        if (p[0] == 0)
            continue;
        sum += distance(p, palette[indices[i]]);
        counted++;
    }
    return sum / (3.0 * static_cast<double>(counted));
}

// The plasma below comes out at 33.3 (32.9 dB), against 286.6 (23.6 dB) for the fixed 3-3-2 palette.
constexpr double MSE_BOUND = 40;

double psnr(double mse)
{
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// The fixed palette of 8 reds, 8 greens and 4 blues, each pixel to its nearest.
double mse_of_332(const Argb& in)
{
    std::vector<Rgb> palette;
    for (int r = 0; r < 8; r++)
        for (int g = 0; g < 8; g++)
            for (int b = 0; b < 4; b++)
                palette.push_back(Rgb{static_cast<uint8_t>(r * 255 / 7), static_cast<uint8_t>(g * 255 / 7),
                                      static_cast<uint8_t>(b * 255 / 3)});
    // The grid is separable, so the nearest on each axis is the nearest of all.
    auto level = [](int v, int steps) { return (v * steps + 127) / 255; };
    std::vector<uint8_t> indices(in.pixels());
    for (size_t i = 0; i < in.pixels(); i++) {
        const uint8_t* p = in.bytes.data() + 4 * i;
        indices[i] = static_cast<uint8_t>(level(p[1], 7) * 32 + level(p[2], 7) * 4 + level(p[3], 3));
    }
    return mean_squared_error(in, palette, indices.data());
}

// A 256×256 fractal plasma: smooth on the large scale, noisy on the small, many thousands of colours.
Argb plasma()
{
    Argb in;
    if (!support::have_program("/usr/bin/convert"))
        return in;
    const support::CommandResult made =
        support::run({"/usr/bin/convert", "-size", "256x256", "-seed", "7", "plasma:fractal", "-depth", "8", "ppm:-"});
    const auto image = support::parse_netpbm(made.out);
    if (made.status != 0 || !image)
        return in;
    for (size_t i = 0; i < image->rgba.size(); i += 4)
        in.add(255, image->rgba[i], image->rgba[i + 1], image->rgba[i + 2]);
    return in;
}

Argb random_pixels(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    Argb in;
    for (size_t i = 0; i < count; i++) {
        const uint32_t v = random();
        in.add(255, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16));
    }
    return in;
}

TEST(QuantiseExact, FewColoursKeepThemInOrderOfFirstUse)
{
    struct Case {
        size_t colours;
        uint32_t max_colours;
        bool key;
    };
    for (const Case& c : {Case{1, 256, false}, Case{16, 16, false}, Case{256, 256, false}, Case{255, 255, true},
                          Case{255, 256, true}, Case{2, 2, true}}) {
        SCOPED_TRACE("colours " + std::to_string(c.colours) + " of " + std::to_string(c.max_colours) +
                     (c.key ? " keyed" : ""));
        // Colours that differ only slightly, so that no rounding could pass for exactness.
        std::vector<Rgb> colours;
        for (size_t k = 0; k < c.colours; k++)
            colours.push_back(Rgb{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k / 2)});
        Argb in;
        std::mt19937 random(3);
        for (size_t k = 0; k < c.colours; k++)  // each once in order, then at random
            in.add(255, colours[k].r, colours[k].g, colours[k].b);
        for (int i = 0; i < 4000; i++) {
            const Rgb& colour = colours[random() % c.colours];
            // Keyed pixels carry colours of their own, which must take no part.
            if (c.key && random() % 5 == 0)
                in.add(0, static_cast<uint8_t>(random()), 7, 7);
            else
                in.add(static_cast<uint8_t>(c.key ? 255 : random()), colour.r, colour.g, colour.b);
        }

        const Quantised q = host::quantise(in.bytes, c.max_colours, c.key);
        ASSERT_EQ(q.palette.size(), c.colours);
        for (size_t k = 0; k < c.colours; k++) {
            EXPECT_EQ(q.palette[k].r, colours[k].r);
            EXPECT_EQ(q.palette[k].g, colours[k].g);
            EXPECT_EQ(q.palette[k].b, colours[k].b);
        }
        EXPECT_EQ(check_nearest(in, q, c.key), "");
        EXPECT_EQ(mean_squared_error(in, q.palette, q.indices.data()), 0.0);
    }
}

TEST(QuantiseExact, NothingToChooseFrom)
{
    const Quantised none = host::quantise({}, 256, false);
    EXPECT_TRUE(none.palette.empty());
    EXPECT_EQ(none.indices.size(), 0u);

    Argb clear;
    for (int i = 0; i < 10; i++)
        clear.add(0, 10, 20, static_cast<uint8_t>(i));
    const Quantised keyed = host::quantise(clear.bytes, 255, true);
    EXPECT_TRUE(keyed.palette.empty());
    EXPECT_EQ(check_nearest(clear, keyed, true), "");
}

TEST(QuantiseReduce, PlasmaIsCloseAndFarBetterThanAFixedPalette)
{
    const Argb in = plasma();
    if (in.bytes.empty())
        GTEST_SKIP() << "ImageMagick's convert is not there";
    const Quantised q = host::quantise(in.bytes, 256, false);
    ASSERT_EQ(q.palette.size(), 256u);
    EXPECT_EQ(check_nearest(in, q, false), "");

    const double mse = mean_squared_error(in, q.palette, q.indices.data());
    const double baseline = mse_of_332(in);
    RecordProperty("psnr_db", std::to_string(psnr(mse)));
    RecordProperty("psnr_332_db", std::to_string(psnr(baseline)));
    std::printf("plasma 256x256: MSE %.2f per channel (%.2f dB), fixed 3-3-2 palette %.2f (%.2f dB)\n", mse, psnr(mse),
                baseline, psnr(baseline));
    EXPECT_LT(mse, MSE_BOUND);
    EXPECT_LT(mse, baseline / 5);

    // The same pixels give the same palette and indices.
    const Quantised again = host::quantise(in.bytes, 256, false);
    ASSERT_EQ(again.palette.size(), q.palette.size());
    for (size_t k = 0; k < q.palette.size(); k++)
        EXPECT_TRUE(again.palette[k].r == q.palette[k].r && again.palette[k].g == q.palette[k].g &&
                    again.palette[k].b == q.palette[k].b);
    EXPECT_TRUE(std::equal(q.indices.span().begin(), q.indices.span().end(), again.indices.span().begin()));
}

TEST(QuantiseReduce, KeyedPixelsTakeNoPartAndGetTheKey)
{
    Argb in = plasma();
    if (in.bytes.empty())
        GTEST_SKIP() << "ImageMagick's convert is not there";
    // The left half is transparent and made white, a colour the rest hardly has.
    for (size_t i = 0; i < in.pixels(); i++)
        if (i % 256 < 128)
            in.bytes[4 * i] = 0, in.bytes[4 * i + 1] = 255, in.bytes[4 * i + 2] = 255, in.bytes[4 * i + 3] = 255;
    for (uint32_t asked : {256u, 255u}) {
        const Quantised q = host::quantise(in.bytes, asked, true);
        EXPECT_EQ(q.palette.size(), 255u);
        EXPECT_EQ(check_nearest(in, q, true), "");
        // As good as the opaque half quantised alone.
        Argb right;
        for (size_t i = 0; i < in.pixels(); i++)
            if (in.bytes[4 * i] != 0)
                right.add(255, in.bytes[4 * i + 1], in.bytes[4 * i + 2], in.bytes[4 * i + 3]);
        const Quantised alone = host::quantise(right.bytes, 255, false);
        EXPECT_NEAR(mean_squared_error(in, q.palette, q.indices.data()),
                    mean_squared_error(right, alone.palette, alone.indices.data()), 1e-9);
    }
}

TEST(QuantiseReduce, NearestHoldsForNoiseAndSmallPalettes)
{
    // Noise fills the whole colour cube, the hardest case for pruning candidates.
    const Argb noise = random_pixels(128 * 128, 11);
    for (uint32_t colours : {1u, 2u, 7u, 64u, 256u}) {
        SCOPED_TRACE("colours " + std::to_string(colours));
        const Quantised q = host::quantise(noise.bytes, colours, false);
        EXPECT_EQ(q.palette.size(), colours);
        EXPECT_EQ(check_nearest(noise, q, false), "");
    }
    // One more colour than the palette holds.
    Argb tight;
    for (int k = 0; k < 17; k++)
        for (int i = 0; i < 10 + k; i++)
            tight.add(255, static_cast<uint8_t>(k * 15), static_cast<uint8_t>(k * 3), 0);
    const Quantised q = host::quantise(tight.bytes, 16, false);
    EXPECT_LE(q.palette.size(), 16u);
    EXPECT_EQ(check_nearest(tight, q, false), "");
}

TEST(QuantiseReduce, ManyPixelsOfOneBrightColourKeepIt)
{
    // More pixels of 255 than a 32-bit sum of a channel can hold, and more colours than the palette.
    const size_t pixels = (size_t{1} << 24) + (size_t{1} << 20);
    Argb in;
    in.bytes.assign(4 * pixels, 255);
    for (size_t k = 0; k < 300; k++) {
        uint8_t* p = in.bytes.data() + 4 * (k * 50021);
        p[1] = static_cast<uint8_t>(k);
        p[2] = static_cast<uint8_t>(k * 7);
        p[3] = 0;
    }
    const Quantised q = host::quantise(in.bytes, 256, false);
    ASSERT_LE(q.palette.size(), 256u);
    const uint8_t white = q.indices.data()[1];
    ASSERT_LT(white, q.palette.size());
    EXPECT_EQ(q.palette[white].r, 255);
    EXPECT_EQ(q.palette[white].g, 255);
    EXPECT_EQ(q.palette[white].b, 255);
}

}  // namespace

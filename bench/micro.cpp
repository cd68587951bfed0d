// Micro-benchmarks of the hot loops: the checksum, the pixel conversions, the planar rule and the readers.
#include <benchmark/benchmark.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "formats/formats.h"
#include "output/pam.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "store/pixels.h"
#include "support/planar_oracle.h"

// The start-up's globals: nothing measured here reaches the system.
ExecIFace* IExec = nullptr;
DOSIFace* IDOS = nullptr;

namespace {

constexpr uint32_t WIDTH = 4096;
constexpr uint32_t ROWS = 256;

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

std::vector<uint8_t> input_file(const std::string& name)
{
    std::ifstream in(std::string(KALVORY_BENCH_INPUTS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t time_stamp()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void put_row_checksum(benchmark::State& state)
{
    const auto rows = random_bytes(size_t{WIDTH} * 4 * ROWS, 1);
    for (auto _ : state) {
        for (uint32_t y = 0; y < ROWS; y++)
            kalvory::put_row(0, rows.data() + size_t{y} * WIDTH * 4, WIDTH);
        benchmark::DoNotOptimize(kalvory::checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(put_row_checksum);

// The floor: FNV-1a is one multiply per byte, each depending on the last.
void bare_fnv1a(benchmark::State& state)
{
    const auto rows = random_bytes(size_t{WIDTH} * 4 * ROWS, 1);
    uint32_t hash = kalvory::FNV_OFFSET_BASIS;
    for (auto _ : state) {
        for (uint8_t byte : rows)
            hash = (hash ^ byte) * kalvory::FNV_PRIME;
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(bare_fnv1a);

// The checksum's kernels beside the serial loop on 64 MiB, the RGBA bytes of a 4096 × 4096 picture, in
// time-stamp-counter cycles a byte (the counter runs at the CPU's nominal clock).
void checksum_kernel(benchmark::State& state, uint32_t (*kernel)(uint32_t, const uint8_t*, size_t), bool runs)
{
    if (!runs) {
        state.SkipWithError("this CPU lacks the path's instructions");
        return;
    }
    const auto bytes = random_bytes(size_t{64} << 20, 3);
    uint64_t ticks = 0;
    for (auto _ : state) {
        const uint64_t before = time_stamp();
        uint32_t hash = kernel(kalvory::FNV_OFFSET_BASIS, bytes.data(), bytes.size());
        ticks += time_stamp() - before;
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["cycles_per_byte"] =
        static_cast<double>(ticks) / static_cast<double>(state.iterations() * bytes.size());
}
BENCHMARK_CAPTURE(checksum_kernel, serial, kalvory::fnv1a_serial, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checksum_kernel, words, kalvory::fnv1a_words, true)->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(checksum_kernel, avx2, kalvory::fnv1a_avx2, kalvory::cpu_has_avx2())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checksum_kernel, avx512, kalvory::fnv1a_avx512, kalvory::cpu_has_avx512())
    ->Unit(benchmark::kMillisecond);
#endif

void argb_to_rgba(benchmark::State& state)
{
    auto rows = random_bytes(size_t{WIDTH} * 4 * ROWS, 2);
    const bool keep_alpha = state.range(0) != 0;
    for (auto _ : state) {
        for (uint32_t y = 0; y < ROWS; y++)
            kalvory::argb_to_rgba(rows.data() + size_t{y} * WIDTH * 4, WIDTH, keep_alpha);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(argb_to_rgba)->Arg(0)->Arg(1);

// A whole 4096 × 4096 picture, 64 MiB, more than the caches hold, row by row as the true-colour path runs.
void argb_to_rgba_picture(benchmark::State& state)
{
    auto rows = random_bytes(size_t{WIDTH} * 4 * WIDTH, 2);
    for (auto _ : state) {
        for (uint32_t y = 0; y < WIDTH; y++)
            kalvory::argb_to_rgba(rows.data() + size_t{y} * WIDTH * 4, WIDTH, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(argb_to_rgba_picture)->Unit(benchmark::kMillisecond);

struct PlanarFixture {
    std::vector<std::vector<uint8_t>> planes;
    std::vector<ColorRegister> colours;
    BitMap bitmap{};
    BitMapHeader header{};

    explicit PlanarFixture(uint32_t depth) : colours(256)
    {
        bitmap.BytesPerRow = WIDTH / 8;
        bitmap.Rows = ROWS;
        bitmap.Depth = static_cast<uint8_t>(depth);
        for (uint32_t p = 0; p < depth; p++) {
            planes.push_back(random_bytes(size_t{WIDTH / 8} * ROWS, 10 + p));
            bitmap.Planes[p] = planes.back().data();
        }
        for (uint32_t i = 0; i < 256; i++)
            colours[i] =
                ColorRegister{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)};
        header.bmh_Width = WIDTH;
        header.bmh_Height = ROWS;
    }
};

void planar_fast(benchmark::State& state)
{
    PlanarFixture fixture(static_cast<uint32_t>(state.range(0)));
    kalvory::PlanarColours colours;
    kalvory::planar_colours(fixture.colours.data(), 256, fixture.bitmap.Depth, &fixture.header, colours);
    std::vector<uint8_t> row(size_t{WIDTH} * 4);
    for (auto _ : state) {
        for (uint32_t y = 0; y < ROWS; y++)
            kalvory::planar_row(&fixture.bitmap, y, WIDTH, colours, row.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * WIDTH * ROWS));
}
BENCHMARK(planar_fast)->Arg(5)->Arg(8);

// Eight planes whose pixels name only half the colours: each colour is checked before it is used, on
// every row, as for a picture that leaves some of its colours unused.
void planar_fast_half_named(benchmark::State& state)
{
    PlanarFixture fixture(8);
    std::fill(fixture.planes[7].begin(), fixture.planes[7].end(), uint8_t{0});
    kalvory::PlanarColours colours;
    kalvory::planar_colours(fixture.colours.data(), 256, fixture.bitmap.Depth, &fixture.header, colours);
    std::vector<uint8_t> row(size_t{WIDTH} * 4);
    for (auto _ : state) {
        for (uint32_t y = 0; y < ROWS; y++)
            kalvory::planar_row(&fixture.bitmap, y, WIDTH, colours, row.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * WIDTH * ROWS));
}
BENCHMARK(planar_fast_half_named);

void planar_naive(benchmark::State& state)
{
    PlanarFixture fixture(static_cast<uint32_t>(state.range(0)));
    std::vector<uint8_t> row(size_t{WIDTH} * 4);
    for (auto _ : state) {
        for (uint32_t y = 0; y < ROWS; y++)
            support::naive_planar_row(fixture.bitmap, y, WIDTH, fixture.colours.data(), 256, fixture.header,
                                      row.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * WIDTH * ROWS));
}
BENCHMARK(planar_naive)->Arg(5)->Arg(8);

// A whole reader on one of bench/run's inputs.
void reader(benchmark::State& state, const char* format_name, const char* file)
{
    const auto bytes = input_file(file);
    const host::Format* format = nullptr;
    // The first of that name: the IFF containers' entries come after the readers of their pictures.
    for (const host::Format& candidate : host::formats())
        if (format == nullptr && std::strcmp(candidate.name, format_name) == 0)
            format = &candidate;
    if (bytes.empty() || format == nullptr) {
        state.SkipWithError("input missing: run bench/run first");
        return;
    }
    for (auto _ : state) {
        // Each load is given a file of its own to rearrange, as the framework gives it.
        state.PauseTiming();
        std::vector<uint8_t> own = bytes;
        state.ResumeTiming();
        host::Picture picture;
        if (host::load_with(*format, own, host::Limits{}, picture) != host::Error::none) {
            state.SkipWithError("the reader refused the input");
            return;
        }
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(reader, ilbm_byterun1_640x480_8planes, "ILBM", "small-8planes.iff");
BENCHMARK_CAPTURE(reader, ilbm_byterun1_4096_8planes, "ILBM", "big-8planes.iff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reader, png_640x480_rgba, "PNG", "small-rgba.png");
BENCHMARK_CAPTURE(reader, png_4096_rgba, "PNG", "big-rgba.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reader, png_4096_rgb, "PNG", "big-rgb.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reader, png_4096_palette, "PNG", "big-palette.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reader, jpeg_4096_q90, "JPEG", "big-q90.jpg")->Unit(benchmark::kMillisecond);

// The class's planes-to-pixels step: a planar store of random planes (and a mask plane when the second
// argument is 1), 4096 pixels wide, written out as ARGB.
void planes_to_argb(benchmark::State& state)
{
    host::Picture picture;
    picture.layout = host::Picture::Layout::planar;
    picture.width = WIDTH;
    picture.height = ROWS;
    picture.planes = static_cast<uint32_t>(state.range(0));
    picture.mask_plane = state.range(1) != 0;
    picture.plane_bytes = WIDTH / 8;
    picture.row_bytes = (picture.planes + (picture.mask_plane ? 1 : 0)) * picture.plane_bytes;
    picture.palette.assign(size_t{1} << picture.planes, host::Rgb{1, 2, 3});
    const auto planes = random_bytes(size_t{picture.row_bytes} * ROWS, 3);
    picture.pixels = host::Bytes(planes.size());
    std::memcpy(picture.pixels.data(), planes.data(), planes.size());
    std::vector<uint8_t> out(size_t{picture.width} * picture.height * 4);
    for (auto _ : state) {
        host::read_argb(picture, 0, 0, picture.width, picture.height, out.data(), size_t{picture.width} * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(planes_to_argb)->Args({5, 0})->Args({8, 0})->Args({8, 1});

// A deep store's file: 24 planes of random bytes, as ByteRun1 literals of the longest length.
void deep_reader(benchmark::State& state)
{
    constexpr uint32_t planes = 24;
    const auto raw = random_bytes(size_t{WIDTH / 8} * planes * ROWS, 4);
    std::vector<uint8_t> body;
    for (size_t at = 0; at < raw.size(); at += 128) {
        body.push_back(127);
        body.insert(body.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + 128));
    }
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    std::vector<uint8_t> file{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    be32(file, 20);
    const uint8_t header[20] = {
        WIDTH >> 8, WIDTH & 0xFF, ROWS >> 8,    ROWS & 0xFF, 0,          0, 0, 0, planes, 0, 1, 0, 0, 0, 1,
        1,          WIDTH >> 8,   WIDTH & 0xFF, ROWS >> 8,   ROWS & 0xFF};
    file.insert(file.end(), header, header + 20);
    file.insert(file.end(), {'B', 'O', 'D', 'Y'});
    be32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    const auto form_size = static_cast<uint32_t>(file.size() - 8);
    for (int k = 0; k < 4; k++)
        file[4 + k] = static_cast<uint8_t>(form_size >> (24 - 8 * k));
    for (auto _ : state) {
        host::Picture picture;
        if (host::ilbm_load(file, host::Limits{}, picture) != host::Error::none) {
            state.SkipWithError("the reader refused the input");
            return;
        }
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(deep_reader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

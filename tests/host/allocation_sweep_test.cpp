// Allocation faults under the host: the whole program run on a small file of every format, once for each
// allocation that the host's memory layer or a format library makes, with that one allocation failing. Each
// run must end in the "no picture" line with out of memory, or in the program's own line for memory it did not
// get, with return code 10; and it must release everything it took. Leaks and bad accesses on these paths are
// left to the sanitizers of the test build.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "boot/host_system.h"
#include "kalvory.h"
#include "support/program_state.h"
#include "support/support.h"

namespace {

// No small picture's load takes this many allocations; meeting it means a countdown that never fires.
constexpr uint64_t SWEEP_LIMIT = 5000;

struct Outcome {
    int code = -1;
    std::string text;
    bool tidy = false;
    bool fault_fired = false;
};

// One run of the program on the host system, its console captured.
Outcome run_program(const std::string& picture, uint16_t class_version, uint64_t fail_nth)
{
    host::ClassConfig config;
    config.version = class_version;
    host::HostSystem system(config);
    IExec = &system.exec();
    IDOS = &system.dos();
    support::reset_program_state();

    std::string program = "kalvory";
    std::string name = picture;
    char* argv[] = {program.data(), name.data(), nullptr};
    testing::internal::CaptureStdout();
    host::allocation_fault::arm(fail_nth);
    Outcome outcome;
    outcome.code = kalvory::main(2, argv);
    outcome.fault_fired = host::allocation_fault::fired();
    host::allocation_fault::arm(0);
    outcome.text = testing::internal::GetCapturedStdout();
    outcome.tidy = system.exec().blocks_held() == 0 && system.datatypes().objects_alive() == 0 &&
                   system.exec().open_count("datatypes.library") == 0 &&
                   system.exec().open_count("intuition.library") == 0;
    IExec = nullptr;
    IDOS = nullptr;
    return outcome;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines a run may end with when memory ran out: the class's out-of-memory code when loading or laying out,
// or the program's own line for its pixel block or its row.
bool ends_in_memory_failure(const std::string& picture, const std::string& text)
{
    return ends_with(text, picture + ": no picture, error 207\n") || ends_with(text, "no memory for the pixels\n") ||
           ends_with(text, "cannot write rows: no memory for a row\n") ||
           (text.find("DTM_PROCLAYOUT failed, error 207\n") != std::string::npos &&
            ends_with(text, "no BitMap or no colours\n"));
}

// A small file of a format: one from the corpus, or one that a converter makes from a corpus file when the
// corpus has none of that format, or a fuzz seed of the checkout's where no converter writes the format.
struct Sample {
    const char* name;
    const char* corpus_file;
    std::vector<std::string> convert = {};  // the converter's words; "{in}" and "{out}" are filled in
    bool seed = false;                      // corpus_file is in the checkout's fuzz/seeds
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.name;
}

class AllocationSweep : public testing::TestWithParam<Sample> {
protected:
    // The picture's path, made by the converter first when the sample asks for one.
    std::string picture_path()
    {
        const Sample& sample = GetParam();
        const auto source =
            (sample.seed ? support::source_dir() / "fuzz" / "seeds" : support::corpus_dir()) / sample.corpus_file;
        if (sample.convert.empty())
            return source.string();
        std::vector<std::string> argv = sample.convert;
        const auto made = scratch_ / sample.name;
        for (auto& word : argv) {
            for (const auto& [hole, value] : {std::pair<std::string, std::string>{"{in}", source.string()},
                                              std::pair<std::string, std::string>{"{out}", made.string()}})
                if (const size_t at = word.find(hole); at != std::string::npos)
                    word.replace(at, hole.size(), value);
        }
        const auto result = support::run(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        return made.string();
    }

private:
    support::TempDir scratch_;
};

TEST_P(AllocationSweep, EveryAllocationFailsCleanly)
{
    const std::string picture = picture_path();
    ASSERT_FALSE(HasFailure());
    for (uint16_t class_version : {uint16_t{45}, uint16_t{42}}) {
        SCOPED_TRACE(testing::Message() << "class version " << class_version);
        const Outcome clean = run_program(picture, class_version, 0);
        ASSERT_EQ(clean.code, RETURN_OK) << clean.text;
        uint64_t n = 1;
        for (; n < SWEEP_LIMIT; n++) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            const Outcome run = run_program(picture, class_version, n);
            EXPECT_TRUE(run.tidy);
            if (!run.fault_fired) {
                EXPECT_EQ(run.code, RETURN_OK);
                break;
            }
            EXPECT_EQ(run.code, RETURN_ERROR) << run.text;
            EXPECT_TRUE(ends_in_memory_failure(picture, run.text)) << run.text;
            if (HasFailure())
                return;
        }
        EXPECT_LT(n, SWEEP_LIMIT);
        EXPECT_GT(n, 2u) << "the file, the store and the pixel block are allocations of their own";
    }
}

const std::vector<Sample> samples{
    {"ilbm_atari", "ilbm/sample-ilbm-4bit-compressed-atari.iff"},
    {"ilbm_ham", "ilbm/sample-ham.iff"},
    {"png_rgb", "png/basn2c08.png"},
    {"png_palette", "png/basn3p04.png"},
    {"png_interlaced_16_bit", "png/basi4a16.png"},
    {"jpeg_colour", "jpeg/huff_simple0.jpg"},
    {"jpeg_grey", "jpeg/grayscale_sample0.jpg"},
    {"gif", "gif/all-reds.gif"},
    {"bmp", "bmp/simple_v4.bmp"},
    {"ppm", "netpbm/ppm_binary_rgb24.ppm"},
    {"pam", "pam/simple_rgba_maxval_255.pam"},
    {"tga_rle.tga", "png/basn2c08.png", {"/usr/bin/convert", "{in}", "-compress", "RLE", "tga:{out}"}},
    {"tga_grey_alpha.tga",
     "png/basn6a08.png",
     {"/usr/bin/python3", "-c",
      "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('LA').save(sys.argv[2], rle=True)", "{in}",
      "{out}"}},
    {"maya_rgba.iff", "png/basn6a08.png", {"oiiotool", "{in}", "-o", "{out}"}},
    {"pcx.pcx", "png/basn3p04.png", {"/usr/bin/convert", "{in}", "pcx:{out}"}},
    {"qoi.qoi", "png/basn6a08.png", {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:v", "qoi", "{out}"}},
    // The AVIF picture as shown takes a block of its own beside the coded one.
    {"avif_turned.avif",
     "png/basn6a08.png",
     {"avifenc", "-s", "10", "-j", "1", "--irot", "1", "--imir", "1", "--crop", "2,4,20,24", "{in}", "{out}"}},
    {"jxl_alpha.jxl", "png/basn6a08.png", {"cjxl", "{in}", "{out}", "-d", "1", "--quiet", "--num_threads=1"}},
    {"rgfx_deflated", "reader_rgfx/plasma-rgb24-deflate.iff", {}, true},
    {"rgfx_chunky", "reader_rgfx/example-chunky8.iff", {}, true},
    {"cdi_imag_dyuv", "reader_cdiimag/example-dyuv-yuvs.iff", {}, true},
    {"cdi_imag_rl7", "reader_cdiimag/example-rl7.iff", {}, true},
};

INSTANTIATE_TEST_SUITE_P(SmallFileOfEachFormat, AllocationSweep, testing::ValuesIn(samples),
                         [](const testing::TestParamInfo<Sample>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c != 0; c++)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace

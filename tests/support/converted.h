// One harness for pictures that other tools wrote: a writer's command run into a file, the file decoded,
// and the picture held to the store it should be and to an independent decoder's pixels. The PCX, TGA and
// QOI suites run their tables of writers through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/picture.h"
#include "support/support.h"

namespace support {

// One file another tool writes, and the store our reader must make of it.
struct ConvertedCase {
    const char* name;
    // The writer: netpbm's (ppmto..., pamto...) write to standard output; ffmpeg takes the output file last;
    // ImageMagick takes it after the prefix its last argument holds ("pcx:").
    std::vector<std::string> argv;
    host::Picture::Layout layout;
    uint8_t depth;
    host::Masking masking;
};

// Runs `argv`, expecting it to succeed.
CommandResult run_writer(const std::vector<std::string>& argv);

// The case's file, `dir/<name>.<extension>`, written by its writer.
std::filesystem::path write_converted(const TempDir& dir, const ConvertedCase& c, const std::string& extension);

// Decodes `file` and holds it to the case: the reader named `format`, the layout, depth and masking, and
// every pixel against `expected` (an independent decoder's, or nothing when none reads the file).
void expect_converted(const std::filesystem::path& file, const ConvertedCase& c, const char* format,
                      const std::optional<Image>& expected);

}  // namespace support

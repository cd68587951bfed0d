// The reader contract of formats/README.md, held to every reader in the registry's table at once.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "formats/formats.h"

namespace {

using host::Error;

// Files no reader takes: none, too short for any header, all zeros, and text.
std::vector<std::vector<uint8_t>> refused_files()
{
    constexpr std::string_view text = "This is a letter, not a picture, and no reader should take it for one.\n";
    return {{}, {0x42}, std::vector<uint8_t>(64, 0), std::vector<uint8_t>(text.begin(), text.end())};
}

TEST(ReaderContract, NoReaderRecognisesFilesOfNoFormat)
{
    for (const auto& file : refused_files())
        for (const host::Format& format : host::formats())
            EXPECT_FALSE(format.recognise(file)) << format.name << " on a file of " << file.size() << " bytes";
}

// A load assumes nothing of its recogniser: called directly on a file the recogniser refuses, as a container
// or BMP might, it opens with the recogniser and calls the file corrupt, never not a picture.
TEST(ReaderContract, ALoadGivenAFileItsRecogniserRefusesIsCorrupt)
{
    for (const host::Format& format : host::formats()) {
        SCOPED_TRACE(format.name);
        for (auto file : refused_files()) {
            host::Picture picture;
            EXPECT_EQ(host::load_with(format, file, host::Limits{}, picture), Error::corrupt)
                << "a file of " << file.size() << " bytes";
            EXPECT_EQ(picture.width, 0u);
        }
    }
}

}  // namespace

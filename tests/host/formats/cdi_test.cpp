#include <gtest/gtest.h>

#include <vector>

#include "support/iff_beyond_writer.h"
#include "support/support.h"

namespace {

using host::Error;

// The chunks of a CD-i IMAG file, IHDR first. Their fields are not read, so any bytes stand in.
std::vector<support::IffChunk> imag_chunks()
{
    return {{"IHDR", std::vector<uint8_t>(16, 0)},
            {"PLTE", std::vector<uint8_t>(48, 0)},
            {"IDAT", std::vector<uint8_t>(64, 0)}};
}

// An IMAG file is known by its FORM's type and named for what it is, but the layout of its header is not
// defined in any document we could consult: a whole file is a variant we do not read.
TEST(CdiImagReader, IsRecognisedAndRefusedAsUnsupported)
{
    const auto decoded = support::decode_bytes(support::iff_group("FORM", "IMAG", imag_chunks(), 2));
    EXPECT_STREQ(decoded.format, "CD-i IMAG");
    EXPECT_EQ(decoded.error, Error::unsupported);
}

TEST(CdiImagReader, FilesWithoutTheirHeaderFirstAreCorrupt)
{
    auto chunks = imag_chunks();
    std::swap(chunks[0], chunks[1]);
    EXPECT_EQ(support::decode_bytes(support::iff_group("FORM", "IMAG", chunks, 2)).error, Error::corrupt);
    auto cut = support::iff_group("FORM", "IMAG", {imag_chunks().front()}, 2);
    cut.resize(cut.size() - 4);
    EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt);
}

TEST(CdiImagReader, MalformedFilesFailCleanly)
{
    EXPECT_EQ(support::sweep_malformed(support::iff_group("FORM", "IMAG", imag_chunks(), 2)), "");
}

}  // namespace

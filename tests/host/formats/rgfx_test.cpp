#include <gtest/gtest.h>

#include <vector>

#include "support/iff_beyond_writer.h"
#include "support/support.h"

namespace {

using host::Error;

// The chunks of an RGFX file in their recommended order. Their fields are not read, so any bytes stand in.
std::vector<support::IffChunk> rgfx_chunks()
{
    return {{"RGHD", std::vector<uint8_t>(52, 0)},
            {"RSCM", std::vector<uint8_t>(12, 0)},
            {"RCOL", std::vector<uint8_t>(6, 0)},
            {"RBOD", std::vector<uint8_t>(16, 0)}};
}

// RGFX is known by its FORM's type and named for what it is, but its header's fields are not defined in
// any document we could consult: a whole file is a variant we do not read, never a made-up picture.
TEST(RgfxReader, IsRecognisedAndRefusedAsUnsupported)
{
    const auto decoded = support::decode_bytes(support::iff_group("FORM", "RGFX", rgfx_chunks(), 2));
    EXPECT_STREQ(decoded.format, "RGFX");
    EXPECT_EQ(decoded.error, Error::unsupported);
}

TEST(RgfxReader, FilesWithoutAWholeHeaderAreCorrupt)
{
    auto chunks = rgfx_chunks();
    chunks.erase(chunks.begin());
    EXPECT_EQ(support::decode_bytes(support::iff_group("FORM", "RGFX", chunks, 2)).error, Error::corrupt);
    auto cut = support::iff_group("FORM", "RGFX", {rgfx_chunks().front()}, 2);
    cut.resize(cut.size() - 10);
    EXPECT_EQ(support::decode_bytes(cut).error, Error::corrupt);
}

TEST(RgfxReader, MalformedFilesFailCleanly)
{
    EXPECT_EQ(support::sweep_malformed(support::iff_group("FORM", "RGFX", rgfx_chunks(), 2)), "");
}

}  // namespace

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using host::Picture;

std::filesystem::path corpus(const std::string& name)
{
    return support::corpus_dir() / "ilbm" / name;
}

void expect_reference(const std::filesystem::path& file)
{
    const support::Decoded decoded = support::decode_file(file);
    ASSERT_EQ(decoded.error, Error::none) << file;
    EXPECT_STREQ(decoded.format, "ILBM");
    const auto expected = support::reference_ilbm(file);
    ASSERT_TRUE(expected) << "ilbmtoppm could not read " << file;
    EXPECT_TRUE(decoded.image == *expected) << file << ": " << support::first_difference(decoded.image, *expected);
}

class IlbmReaderCorpus : public testing::TestWithParam<std::string> {};

TEST_P(IlbmReaderCorpus, MatchesNetpbm)
{
    expect_reference(corpus(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, IlbmReaderCorpus,
                         testing::Values("sample-ilbm-8bit-compressed.iff", "sample-ilbm-8bit-uncompressed.iff",
                                         "sample-pbm.iff", "sample-ehb.iff", "sample-ham.iff", "sample-ham8.iff",
                                         "sample-24bit.iff"),
                         [](const auto& param_info) {
                             std::string name = param_info.param.substr(0, param_info.param.find('.'));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace

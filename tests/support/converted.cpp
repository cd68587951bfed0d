#include "support/converted.h"

#include <gtest/gtest.h>

namespace support {

CommandResult run_writer(const std::vector<std::string>& argv)
{
    CommandResult made = run(argv);
    EXPECT_EQ(made.status, 0) << argv[0] << ": " << made.err;
    return made;
}

std::filesystem::path write_converted(const TempDir& dir, const ConvertedCase& c, const std::string& extension)
{
    const std::filesystem::path out = dir / (std::string(c.name) + "." + extension);
    std::vector<std::string> argv = c.argv;
    if (argv[0].starts_with("ppmto") || argv[0].starts_with("pamto")) {
        write_bytes(out, run_writer(argv).out);
        return out;
    }
    if (argv[0] == "ffmpeg")
        argv.push_back(out.string());
    else
        argv.back() += out.string();
    run_writer(argv);
    return out;
}

void expect_converted(const std::filesystem::path& file, const ConvertedCase& c, const char* format,
                      const std::optional<Image>& expected)
{
    ASSERT_TRUE(expected) << "no reference decoder reads it";
    const Decoded decoded = decode_file(file);
    ASSERT_EQ(decoded.error, host::Error::none);
    EXPECT_STREQ(decoded.format, format);
    EXPECT_EQ(decoded.picture.layout, c.layout);
    EXPECT_EQ(decoded.picture.depth, c.depth);
    EXPECT_EQ(decoded.picture.masking, c.masking);
    EXPECT_TRUE(decoded.image == *expected) << first_difference(decoded.image, *expected);
}

}  // namespace support

// The flags that the start-up answers before the program runs, and the argument lists it leaves alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

support::CommandResult kalvory(const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv{support::kalvory_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run(argv, environment);
}

// The version text as the program's source holds it, read independently of the binary.
std::string source_version_text()
{
    std::ifstream in(support::source_dir() / "src" / "main.cpp");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    const std::string source = text.str();
    return std::regex_search(source, match, std::regex(R"re("\$VER: (kalvory [^"]+)")re")) ? match[1].str() : "";
}

}  // namespace

TEST(Flags, VersionPrintsTheProgramsVersionText)
{
    const std::string expected = source_version_text();
    ASSERT_FALSE(expected.empty());
    // A bad setting does not stand in the way: the flags are answered before the settings are read.
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{}, std::vector<std::string>{"KALVORY_MAX_PIXELS=abc"}}) {
        for (const std::string flag : {"--version", "-V"}) {
            SCOPED_TRACE(flag + (environment.empty() ? "" : " " + environment[0]));
            auto result = kalvory({flag}, environment);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.text(), expected + "\n");
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(Flags, HelpPrintsTheUsageAndAManualThatExists)
{
    for (const std::string flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        auto result = kalvory({flag}, {"KALVORY_CLASS_VERSION=x"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::string text = result.text();
        EXPECT_EQ(text.rfind("usage: kalvory <picture> [<out.pam>]\n", 0), 0u) << text;
        // The build folder's compressed page, which `man` opens by its path.
        std::smatch manual;
        ASSERT_TRUE(std::regex_search(text, manual, std::regex("\nThe manual: man (\\S+)\n$"))) << text;
        EXPECT_TRUE(fs::is_regular_file(manual[1].str())) << manual[1];
    }
}

// A full standard output is a failed answer, not a silent one.
TEST(Flags, AnswerToAFullOutputFails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    auto result = support::run({"sh", "-c", "\"$0\" --version > /dev/full", support::kalvory_binary().string()});
    EXPECT_EQ(result.status, 20);
}

// Anything but a lone flag reaches the program as it is, so a picture may have any name: near-flags, a
// flag beside an output path and "--" are all pictures that do not exist here.
TEST(Flags, EveryOtherArgumentListReachesTheProgram)
{
    support::TempDir scratch;
    const std::string out = (scratch / "out.pam").string();
    struct Case {
        std::vector<std::string> args;
        std::string picture;
    };
    for (const Case& c :
         {Case{{"--help", out}, "--help"}, Case{{"--", "x"}, "--"}, Case{{"-"}, "-"}, Case{{"--Version"}, "--Version"},
          Case{{"-v"}, "-v"}, Case{{"-help"}, "-help"}, Case{{" --help"}, " --help"}, Case{{"--help="}, "--help="}}) {
        SCOPED_TRACE(c.picture);
        auto result = kalvory(c.args);
        EXPECT_EQ(result.status, 10) << result.text() << result.err;
        EXPECT_NE(result.text().find(c.picture + ": no picture, error 201\n"), std::string::npos) << result.text();
        EXPECT_FALSE(fs::exists(out));
    }
    // Three arguments and none: the program's usage line and its 20.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help", "a", "b"}}) {
        auto result = kalvory(args);
        EXPECT_EQ(result.status, 20);
        EXPECT_EQ(result.text(), "usage: kalvory <picture> [<out.pam>]\n");
    }
}

// A picture named like a flag loads by any other spelling of its path, and an output named --help is written.
TEST(Flags, APictureNamedLikeAFlagLoadsByItsPath)
{
    support::TempDir scratch;
    fs::copy_file(support::source_dir() / "samples" / "kalvory.iff", scratch / "--help");
    auto result = kalvory({(scratch / "--help").string(), (scratch / "--version").string()});
    EXPECT_EQ(result.status, 0) << result.text();
    EXPECT_NE(result.text().find("pixels: 256000 bytes"), std::string::npos) << result.text();
    EXPECT_TRUE(fs::is_regular_file(scratch / "--version"));
}

// The settings' messages: on standard error, alone, with 20, and the run goes no further.
TEST(Flags, ABadSettingIsNamedOnStandardError)
{
    struct Case {
        std::string setting;
        std::string message;
    };
    for (const Case& c :
         {Case{"KALVORY_MAX_PIXELS=abc", "KALVORY_MAX_PIXELS must be a whole number from 1 to 268435456"},
          Case{"KALVORY_CLASS_VERSION=-1", "KALVORY_CLASS_VERSION must be a whole number from 0 to 65535"},
          Case{"KALVORY_WRITE_BEHIND=2", "KALVORY_WRITE_BEHIND must be 0 or 1"}}) {
        SCOPED_TRACE(c.setting);
        auto result = kalvory({(support::source_dir() / "samples" / "kalvory.iff").string()}, {c.setting});
        EXPECT_EQ(result.status, 20);
        EXPECT_EQ(result.text(), "");
        EXPECT_EQ(result.err, "kalvory: " + c.message + "\n");
    }
}

#include "common/cmdline/CommandLine.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pelmo;

namespace {

struct Parsed {
    std::optional<CommandLine> line;
    int exitCode;
    Settings settings;
    std::string out;
    std::string err;
};

Parsed ParseArgs(std::vector<std::string> args) {
    ProgramInfo info{"pelmo-test",
                     "Tests the parser.",
                     {{"--port", "N", "first port"}, {"--play", "", "play instead"}}};
    std::vector<char*> argv;
    std::string name = "pelmo-test";
    argv.push_back(name.data());
    for (auto& a : args)
        argv.push_back(a.data());
    Parsed parsed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.line = CommandLine::Parse(static_cast<int>(argv.size()), argv.data(), info,
                                     parsed.settings, parsed.exitCode);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

} // namespace

TEST(CommandLine, OptionsInBothFormsAndSettings) {
    auto parsed = ParseArgs({"--port", "9000", "--play", "--content-url=http://site/", "file"});
    ASSERT_TRUE(parsed.line);
    EXPECT_EQ(parsed.line->Value("--port"), "9000");
    EXPECT_TRUE(parsed.line->Has("--play"));
    EXPECT_FALSE(parsed.line->Has("--content-url"));
    EXPECT_EQ(parsed.settings.contentUrl, "http://site/");
    EXPECT_EQ(parsed.line->Arguments(), std::vector<std::string>{"file"});

    auto sized = ParseArgs({"--max-download-size=64M"});
    ASSERT_TRUE(sized.line);
    EXPECT_EQ(sized.settings.maxDownloadSize, uint64_t{64} << 20);
}

TEST(CommandLine, HelpAndVersionEndTheProgramSuccessfully) {
    auto help = ParseArgs({"--help"});
    EXPECT_FALSE(help.line);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: pelmo-test [OPTION]..."), std::string::npos);
    EXPECT_NE(help.out.find("--port N"), std::string::npos);
    EXPECT_NE(help.out.find("--content-url URL"), std::string::npos);

    auto version = ParseArgs({"--version"});
    EXPECT_FALSE(version.line);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("pelmo-test (pelmo) ", 0), 0u);
}

TEST(CommandLine, UsageErrors) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--port"}, {"--play=yes"}, {"--max-download-size", "lots"}}) {
        auto parsed = ParseArgs(args);
        EXPECT_FALSE(parsed.line) << args[0];
        EXPECT_EQ(parsed.exitCode, 2) << args[0];
        EXPECT_NE(parsed.err.find("Try 'pelmo-test --help'"), std::string::npos) << args[0];
    }
}

TEST(CommandLine, IntegerValues) {
    struct Case {
        std::vector<std::string> args;
        std::optional<long> value;
    };
    const std::vector<Case> cases = {
        {{}, 9898},
        {{"--port", "0"}, 0},
        {{"--port=65535"}, 65535},
        {{"--port", "65536"}, std::nullopt},
        {{"--port", "-1"}, std::nullopt},
        {{"--port", "12x"}, std::nullopt},
        {{"--port", ""}, std::nullopt},
        {{"--port", " 1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = ParseArgs(c.args);
        ASSERT_TRUE(parsed.line);
        EXPECT_EQ(parsed.line->IntegerValue("--port", 9898, 0, 65535), c.value)
            << (c.args.empty() ? "" : c.args.back());
    }
}

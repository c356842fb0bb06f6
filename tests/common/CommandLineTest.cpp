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

ProgramInfo TestProgram() {
    return {"pelmo-test",
            "Tests the parser.",
            {{"--port", "N", "first port"}, {"--root", "DIR", "folder"}, {"--play", "", "play"}},
            true,
            {},
            {"[FILE]", 0, 1}};
}

Parsed ParseArgs(std::vector<std::string> args, const ProgramInfo& info = TestProgram()) {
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

TEST(CommandLine, OperandsAreCountedAndStrayOnesRefused) {
    ProgramInfo none = TestProgram();
    none.operands = {};
    ProgramInfo two = TestProgram();
    two.operands = {"IN OUT [N]", 2, 3};
    struct Case {
        std::vector<std::string> args;
        const ProgramInfo& info;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"stray"}, none, "pelmo-test: unexpected argument 'stray'\n"},
        {{"a", "--", "--b"}, none, "pelmo-test: unexpected arguments 'a' '--b'\n"},
        {{"in"}, two, "pelmo-test: needs IN OUT [N]\n"},
        {{"in", "out"}, two, ""},
        {{"in", "out", "3", "4"}, two, "pelmo-test: unexpected argument '4'\n"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseArgs(c.args, c.info);
        EXPECT_EQ(!parsed.line, !c.error.empty()) << c.args[0];
        if (c.error.empty())
            continue;
        EXPECT_EQ(parsed.exitCode, kExitUsage);
        EXPECT_EQ(parsed.err.rfind(c.error, 0), 0u) << parsed.err;
    }
    EXPECT_NE(ParseArgs({"--help"}, two).out.find("Usage: pelmo-test [OPTION]... IN OUT [N]\n"),
              std::string::npos);
}

TEST(CommandLine, CheckedValuesNameTheBadValueAndTheRange) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--port", "70000", "--root", "r"},
         "pelmo-test: invalid value '70000' for --port: takes a number from 0 to 65535\n"},
        {{"--port=x1", "--root", "r"},
         "pelmo-test: invalid value 'x1' for --port: takes a number from 0 to 65535\n"},
        {{"--port", "80"}, "pelmo-test: missing --root DIR\n"},
        {{"--root="}, "pelmo-test: empty value for --root DIR\n"},
        {{"--root", "r"}, ""},
    };
    for (const auto& c : cases) {
        auto parsed = ParseArgs(c.args);
        ASSERT_TRUE(parsed.line);
        testing::internal::CaptureStderr();
        auto port = parsed.line->CheckedInteger("--port", 9898, 0, 65535);
        auto root = port ? parsed.line->RequiredValue("--root") : std::nullopt;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(port && root, c.error.empty()) << c.args[0];
        if (!c.error.empty()) {
            EXPECT_EQ(err, c.error + "Try 'pelmo-test --help' for more information.\n");
        }
    }
}

TEST(CommandLine, OnlyTheSettingOptionsAProgramUsesAreTakenAndListed) {
    ProgramInfo info = TestProgram();
    info.settingOptions = {"--content-url"};
    auto help = ParseArgs({"--help"}, info);
    EXPECT_NE(help.out.find("--content-url URL"), std::string::npos);
    EXPECT_EQ(help.out.find("--upload-host"), std::string::npos);
    EXPECT_EQ(help.out.find("--signing-key"), std::string::npos);

    EXPECT_TRUE(ParseArgs({"--content-url", "http://site/"}, info).line);
    auto refused = ParseArgs({"--signing-key", "KEY"}, info);
    EXPECT_FALSE(refused.line);
    EXPECT_EQ(refused.exitCode, kExitUsage);
    EXPECT_NE(refused.err.find("unrecognized option '--signing-key'"), std::string::npos);
}

TEST(CommandLine, ShortHelpAndCheckedSettingsFromOptionsAndEnvironment) {
    EXPECT_EQ(ParseArgs({"-h"}).exitCode, 0);
    EXPECT_NE(ParseArgs({"-h"}).out.find("  -h, --help"), std::string::npos);
    EXPECT_EQ(ParseArgs({"-x"}).err.rfind("pelmo-test: invalid option -- 'x'\n", 0), 0u);

    auto badOption = ParseArgs({"--upload-host", "h:0"});
    EXPECT_EQ(badOption.exitCode, kExitUsage);
    EXPECT_EQ(badOption.err.rfind("pelmo-test: invalid value 'h:0' for --upload-host: takes ", 0),
              0u);

    setenv("PELMO_SIGNING_KEY", "notbase64", 1);
    auto badVariable = ParseArgs({});
    auto helpAnyway = ParseArgs({"--help"});
    unsetenv("PELMO_SIGNING_KEY");
    EXPECT_EQ(badVariable.exitCode, kExitUsage);
    EXPECT_NE(badVariable.err.find("invalid value 'notbase64' for PELMO_SIGNING_KEY: takes "),
              std::string::npos);
    EXPECT_EQ(helpAnyway.exitCode, 0);

    setenv("PELMO_UPLOAD_HOST", "env.example", 1);
    auto overridden = ParseArgs({"--upload-host", "cli.example:81"});
    unsetenv("PELMO_UPLOAD_HOST");
    EXPECT_EQ(overridden.settings.uploadHost, "cli.example:81");
}

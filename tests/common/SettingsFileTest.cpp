#include "common/settings/SettingsFile.h"

#include "common/cmdline/CommandLine.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using namespace pelmo;

namespace {

const std::string kKey = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqo=";

// The user's settings file in a private XDG_CONFIG_HOME, for one test.
class UserSettingsFolder {
public:
    UserSettingsFolder() {
        std::filesystem::create_directories(m_dir.Path() / "pelmo");
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    }
    ~UserSettingsFolder() { unsetenv("XDG_CONFIG_HOME"); }
    std::string File() const { return m_dir / "pelmo/pelmo.conf"; }
    void Write(const std::string& text) const { WriteWholeFile(File(), text); }

private:
    TempDir m_dir;
};

struct Parsed {
    bool ended = false;
    int exitCode = -1;
    Settings settings = Settings::BuildDefaults();
    std::string out;
    std::string err;
};

Parsed ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo-test");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    Parsed parsed;
    ProgramInfo info{"pelmo-test", "Tests the settings.", {}, true};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.ended = !CommandLine::Parse(static_cast<int>(argv.size()), argv.data(), info,
                                       parsed.settings, parsed.exitCode);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

} // namespace

TEST(SettingsFile, LinesCommentsAndProblemsNamedByFileAndLine) {
    TempDir dir;
    std::string path = dir / "pelmo.conf";
    WriteWholeFile(path, "# the school's sites\n"
                         "\n"
                         "  PELMO_CONTENT_URL =  http://content.school.example/  \n"
                         "PELMO_UPLOAD_HOST=up.school.example:8080\r\n"
                         "just words\n"
                         "PELMO_CONTENT_URLS = http://x/\n"
                         "PELMO_MAX_DOWNLOAD_SIZE = 12Q\n"
                         "content-url = http://x/\n"
                         "PELMO_SIGNING_KEY = " +
                             kKey + "\n");
    Settings settings = Settings::BuildDefaults();
    std::string problem = ReadSettingsFile(path, settings);
    // The file, the line and the valid form.
    EXPECT_EQ(problem, path + ":5: expected KEY = value (a line reads KEY = value, with KEY one of "
                              "PELMO_CONTENT_URL, PELMO_UPLOAD_HOST, PELMO_SIGNING_KEY, "
                              "PELMO_LOG_DIR, PELMO_MAX_DOWNLOAD_SIZE)");
    // The good lines count all the same.
    EXPECT_EQ(settings.contentUrl, "http://content.school.example/");
    EXPECT_EQ(settings.uploadHost, "up.school.example:8080");
    EXPECT_EQ(settings.signingKey, kKey);
    EXPECT_EQ(settings.SourceOf(SettingId::ContentUrl), path + ":3 (PELMO_CONTENT_URL)");
    EXPECT_EQ(settings.SourceOf(SettingId::LogDir), "build default");

    const std::pair<std::string, std::string> lines[] = {
        {"PELMO_CONTENT_URLS = http://x/",
         ":1: unknown setting 'PELMO_CONTENT_URLS' (a line reads KEY = value, with KEY one of "
         "PELMO_CONTENT_URL, "},
        {"content-url = http://x/", ":1: unknown setting 'content-url'"},
        {"= value", ":1: expected KEY = value"},
        {"PELMO UPLOAD_HOST = h", ":1: expected KEY = value"},
        {"PELMO_MAX_DOWNLOAD_SIZE = 12Q",
         "invalid value '12Q' for " + path + ":1 (PELMO_MAX_DOWNLOAD_SIZE): takes"},
        {"PELMO_UPLOAD_HOST = h:99999",
         "invalid value 'h:99999' for " + path + ":1 (PELMO_UPLOAD_HOST): takes"},
    };
    for (const auto& [line, message] : lines) {
        WriteWholeFile(path, line + "\n");
        Settings one = Settings::BuildDefaults();
        std::string found = ReadSettingsFile(path, one);
        EXPECT_NE(found.find(message), std::string::npos) << line << " gave " << found;
        EXPECT_EQ(one.uploadHost, Settings::BuildDefaults().uploadHost) << line;
    }

    Settings missing = Settings::BuildDefaults();
    EXPECT_EQ(ReadSettingsFile(dir / "absent.conf", missing), "");
    EXPECT_EQ(ReadSettingsFile(dir.Path().string(), missing),
              dir.Path().string() + ": cannot be read: it is a folder");
}

TEST(SettingsFile, TheUserFileOverridesTheSystemFile) {
    TempDir dir;
    std::string system = dir / "system.conf";
    WriteWholeFile(system, "PELMO_CONTENT_URL = http://system.example/\n"
                           "PELMO_UPLOAD_HOST = system.example\n");
    UserSettingsFolder user;
    user.Write("PELMO_UPLOAD_HOST = user.example\n");
    EXPECT_EQ(SettingsFilePaths(),
              (std::vector<std::string>{"/etc/pelmo/pelmo.conf", user.File()}));

    Settings settings = Settings::BuildDefaults();
    EXPECT_EQ(ReadSettingsFile(system, settings), "");
    EXPECT_EQ(ReadSettingsFile(user.File(), settings), "");
    EXPECT_EQ(settings.contentUrl, "http://system.example/");
    EXPECT_EQ(settings.uploadHost, "user.example");
    EXPECT_EQ(settings.SourceOf(SettingId::UploadHost), user.File() + ":1 (PELMO_UPLOAD_HOST)");
    EXPECT_EQ(settings.Assignments(),
              (std::vector<std::string>{"PELMO_CONTENT_URL=http://system.example/",
                                        "PELMO_UPLOAD_HOST=user.example"}));
}

TEST(SettingsFile, ProgramsTakeTheFileBelowTheEnvironmentAndTheOptions) {
    UserSettingsFolder user;
    user.Write("PELMO_CONTENT_URL = http://file.example/\n"
               "PELMO_UPLOAD_HOST = file.example\n"
               "PELMO_LOG_DIR = /file/logs\n");
    setenv("PELMO_UPLOAD_HOST", "env.example", 1);
    setenv("PELMO_LOG_DIR", "/env/logs", 1);
    Parsed shown = ParseArgs({"--settings", "--upload-host", "option.example"});
    unsetenv("PELMO_UPLOAD_HOST");
    unsetenv("PELMO_LOG_DIR");
    EXPECT_TRUE(shown.ended);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.settings.contentUrl, "http://file.example/");
    EXPECT_EQ(shown.settings.uploadHost, "option.example");
    EXPECT_EQ(shown.settings.logDir, "/env/logs");
    const std::string expected = "# " + user.File() +
                                 ":1 (PELMO_CONTENT_URL)\n"
                                 "PELMO_CONTENT_URL = http://file.example/\n"
                                 "# option --upload-host\n"
                                 "PELMO_UPLOAD_HOST = option.example\n"
                                 "# build default\n"
                                 "PELMO_SIGNING_KEY = " +
                                 Settings::BuildDefaults().signingKey +
                                 "\n"
                                 "# environment PELMO_LOG_DIR\n"
                                 "PELMO_LOG_DIR = /env/logs\n"
                                 "# build default\n"
                                 "PELMO_MAX_DOWNLOAD_SIZE = 1073741824\n";
    EXPECT_EQ(shown.out, expected);

    // A bad line is a usage error, even when a later source sets the key.
    user.Write("PELMO_CONTENT_URL = ftp://file.example/\n");
    Parsed bad = ParseArgs({"--content-url", "http://option.example/"});
    EXPECT_TRUE(bad.ended);
    EXPECT_EQ(bad.exitCode, kExitUsage);
    EXPECT_NE(bad.err.find("pelmo-test: invalid value 'ftp://file.example/' for " + user.File() +
                           ":1 (PELMO_CONTENT_URL): takes"),
              std::string::npos)
        << bad.err;
    // --help answers whatever the files say.
    EXPECT_EQ(ParseArgs({"--help"}).exitCode, 0);
}

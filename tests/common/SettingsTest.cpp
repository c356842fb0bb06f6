#include "common/settings/Settings.h"

#include "common/settings/SettingsFile.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

using namespace pelmo;

TEST(Settings, EnvironmentOverridesBuildDefaultAndOptionOverridesEnvironment) {
    setenv("PELMO_CONTENT_URL", "http://env.example/", 1);
    setenv("PELMO_UPLOAD_HOST", "up.example:8080", 1);
    Settings settings = Settings::Load();
    unsetenv("PELMO_CONTENT_URL");
    unsetenv("PELMO_UPLOAD_HOST");
    EXPECT_EQ(settings.contentUrl, "http://env.example/");
    EXPECT_EQ(settings.uploadHost, "up.example:8080");

    EXPECT_TRUE(settings.ApplyOption("--content-url", "http://cli.example/"));
    EXPECT_TRUE(settings.ApplyOption("--signing-key", "KEY"));
    EXPECT_FALSE(settings.ApplyOption("--port", "1"));
    EXPECT_EQ(settings.contentUrl, "http://cli.example/");
    EXPECT_EQ(settings.signingKey, "KEY");
}

TEST(Settings, HostAndPort) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"upload.example", true, "upload.example", 80},
        {"upload.example:8080", true, "upload.example", 8080},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:81", true, "::1", 81},
        {"[::1]", true, "::1", 80},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:8x", false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const auto& c : cases) {
        auto parsed = ParseHostAndPort(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
}

TEST(Settings, MaximumDownloadSize) {
    EXPECT_EQ(Settings::BuildDefaults().maxDownloadSize, uint64_t{1} << 30);
    const std::pair<const char*, std::optional<uint64_t>> sizes[] = {
        {"1048576", 1048576},
        {"64K", 64 << 10},
        {"100M", uint64_t{100} << 20},
        {"2G", uint64_t{2} << 30},
        {"17179869183G", uint64_t{17179869183} << 30},
        {"17179869184G", std::nullopt}, // beyond 64 bits
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5G", std::nullopt},
        {"1g", std::nullopt},
        {"G", std::nullopt},
        {"10 M", std::nullopt},
    };
    for (const auto& [text, expected] : sizes)
        EXPECT_EQ(ParseByteSize(text), expected) << text;

    setenv("PELMO_MAX_DOWNLOAD_SIZE", "8M", 1);
    EXPECT_EQ(Settings::Load().maxDownloadSize, uint64_t{8} << 20);
    setenv("PELMO_MAX_DOWNLOAD_SIZE", "much", 1); // a malformed value keeps the default
    Settings settings = Settings::Load();
    unsetenv("PELMO_MAX_DOWNLOAD_SIZE");
    EXPECT_EQ(settings.maxDownloadSize, uint64_t{1} << 30);
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_NE(
        settings.problems[0].find("environment PELMO_MAX_DOWNLOAD_SIZE: invalid value 'much'"),
        std::string::npos)
        << settings.problems[0];
    EXPECT_TRUE(settings.ApplyOption("--max-download-size", "3K"));
    EXPECT_EQ(settings.maxDownloadSize, 3072u);
    EXPECT_FALSE(Settings::IsValidOption("--max-download-size", "3KB"));
    EXPECT_TRUE(Settings::IsValidOption("--content-url", "anything"));
}

namespace {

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
                         "= value\n"
                         "PELMO_MAX_DOWNLOAD_SIZE = 12Q\n"
                         "PELMO_SIGNING_KEY =\n");
    Settings settings = Settings::BuildDefaults();
    ReadSettingsFile(path, settings);
    EXPECT_EQ(settings.contentUrl, "http://content.school.example/");
    EXPECT_EQ(settings.uploadHost, "up.school.example:8080");
    EXPECT_EQ(settings.signingKey, "");
    EXPECT_EQ(settings.SourceOf("PELMO_CONTENT_URL"), path + ":3");
    EXPECT_EQ(settings.SourceOf("PELMO_SIGNING_KEY"), path + ":9");
    EXPECT_EQ(settings.SourceOf("PELMO_LOG_DIR"), "build default");
    const std::vector<std::string> expected = {
        path + ":5: expected KEY = value",
        path + ":6: unknown setting 'PELMO_CONTENT_URLS'",
        path + ":7: expected KEY = value",
        path + ":8: invalid value '12Q' for PELMO_MAX_DOWNLOAD_SIZE: takes a byte count, or one "
               "with K, M or G",
    };
    EXPECT_EQ(settings.problems, expected);

    Settings missing = Settings::BuildDefaults();
    ReadSettingsFile(dir / "absent.conf", missing);
    EXPECT_TRUE(missing.problems.empty());
    ReadSettingsFile(dir.Path().string(), missing);
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_EQ(missing.problems[0], dir.Path().string() + ": cannot be read: it is a folder");
}

TEST(SettingsFile, PrecedenceBuildSystemUserEnvironmentOption) {
    TempDir dir;
    std::string system = dir / "system.conf";
    WriteWholeFile(system, "PELMO_CONTENT_URL = http://system/\nPELMO_UPLOAD_HOST = system\n"
                           "PELMO_LOG_DIR = /var/log/system\n");
    UserSettingsFolder user;
    user.Write("PELMO_UPLOAD_HOST = user\nPELMO_LOG_DIR = /user/logs\n");
    EXPECT_EQ(SettingsFilePaths().back(), user.File());

    setenv("PELMO_LOG_DIR", "/env/logs", 1);
    Settings settings = Settings::BuildDefaults();
    ReadSettingsFile(system, settings);
    Settings loaded = Settings::Load(); // the system file is the machine's own
    unsetenv("PELMO_LOG_DIR");
    ReadSettingsFile(user.File(), settings);
    EXPECT_EQ(settings.contentUrl, "http://system/");
    EXPECT_EQ(settings.uploadHost, "user");
    EXPECT_EQ(settings.SourceOf("PELMO_UPLOAD_HOST"), user.File() + ":1");

    EXPECT_EQ(loaded.uploadHost, "user");
    EXPECT_EQ(loaded.logDir, "/env/logs");
    EXPECT_EQ(loaded.SourceOf("PELMO_LOG_DIR"), "environment PELMO_LOG_DIR");
    EXPECT_TRUE(loaded.ApplyOption("--upload-host", "option"));
    EXPECT_EQ(loaded.uploadHost, "option");
    EXPECT_EQ(loaded.SourceOf("PELMO_UPLOAD_HOST"), "option --upload-host");
}

#include "common/settings/Settings.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

using namespace pelmo;

TEST(Settings, EnvironmentOverridesBuildDefaultAndOptionOverridesEnvironment) {
    setenv("PELMO_CONTENT_URL", "http://env.example/", 1);
    setenv("PELMO_UPLOAD_HOST", "up.example:8080", 1);
    Settings settings = Settings::FromEnvironment();
    unsetenv("PELMO_CONTENT_URL");
    unsetenv("PELMO_UPLOAD_HOST");
    EXPECT_EQ(settings.contentUrl, "http://env.example/");
    EXPECT_EQ(settings.uploadHost, "up.example:8080");

    EXPECT_EQ(settings.Set(SettingId::ContentUrl, "http://cli.example/", "--content-url"), "");
    EXPECT_EQ(settings.contentUrl, "http://cli.example/");
    EXPECT_EQ(settings.Set(SettingId::ContentUrl, "ftp://cli.example/", "--content-url"),
              "invalid value 'ftp://cli.example/' for --content-url: takes an http:// or "
              "https:// URL ending in '/', e.g. http://course.example/");
    EXPECT_EQ(settings.contentUrl, "http://cli.example/");
}

TEST(Settings, EveryValueIsCheckedAgainstItsForm) {
    const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    struct Case {
        SettingId setting;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        {SettingId::ContentUrl, "http://course.example/", true},
        {SettingId::ContentUrl, "HTTPS://course.example:8443/pelmo/", true},
        {SettingId::ContentUrl, "http://[::1]:81/", true},
        {SettingId::ContentUrl, "http://course.example", false}, // no final '/'
        {SettingId::ContentUrl, "ftp://course.example/", false},
        {SettingId::ContentUrl, "nourl", false},
        {SettingId::ContentUrl, "http:///", false},
        {SettingId::ContentUrl, "http://user@course.example/", false},
        {SettingId::ContentUrl, "http://course.example:99999/", false},
        {SettingId::ContentUrl, "http://course.example/?a=/", false},
        {SettingId::ContentUrl, "http://course example/", false},
        {SettingId::ContentUrl, "", false},
        {SettingId::UploadHost, "up.example", true},
        {SettingId::UploadHost, "127.0.0.1:8080", true},
        {SettingId::UploadHost, "127.0.0.1:99999", false},
        {SettingId::UploadHost, "up.example/path", false},
        {SettingId::UploadHost, "user@up.example", false},
        {SettingId::UploadHost, "", false},
        {SettingId::SigningKey, key, true},
        {SettingId::SigningKey, key.substr(0, 43), true},
        {SettingId::SigningKey, "notbase64", false},
        {SettingId::SigningKey, key.substr(0, 40) + "====", false},
        {SettingId::SigningKey, key.substr(0, 42) + "p=", false}, // stray low bits
        {SettingId::SigningKey, key + "AAAA", false},             // 35 bytes
        {SettingId::LogDir, "/var/log/pelmo", true},
        {SettingId::LogDir, "log", false},
        {SettingId::MaxDownloadSize, "64M", true},
        {SettingId::MaxDownloadSize, "12Q", false},
    };
    for (const auto& c : cases) {
        SettingCheck checked = CheckSetting(c.setting, c.value, "SOURCE");
        EXPECT_EQ(checked.value.has_value(), c.valid) << c.value;
        if (c.valid)
            continue;
        EXPECT_EQ(checked.error.find("SOURCE: takes "), checked.error.find("SOURCE")) << c.value;
        EXPECT_NE(checked.error.find(c.value.empty() ? "empty value" : "'" + c.value + "'"),
                  std::string::npos)
            << checked.error;
    }
    // Control bytes of a value never reach the terminal raw.
    EXPECT_EQ(CheckSetting(SettingId::UploadHost, "a\x1b[2Jb", "X").error.find('\x1b'),
              std::string::npos);
}

TEST(Settings, TheEnvironmentIsCheckedOnlyForTheSettingsListed) {
    setenv("PELMO_UPLOAD_HOST", "127.0.0.1:99999", 1);
    setenv("PELMO_CONTENT_URL", "", 1); // empty counts as unset
    Settings settings = Settings::BuildDefaults();
    const SettingId content[] = {SettingId::ContentUrl};
    const SettingId upload[] = {SettingId::ContentUrl, SettingId::UploadHost};
    EXPECT_EQ(settings.ApplyEnvironment(content), "");
    EXPECT_EQ(settings.ApplyEnvironment(upload),
              "invalid value '127.0.0.1:99999' for PELMO_UPLOAD_HOST: takes HOST or HOST:PORT "
              "with a port from 1 to 65535 (80 when absent)");
    EXPECT_EQ(settings.uploadHost, Settings::BuildDefaults().uploadHost);
    unsetenv("PELMO_UPLOAD_HOST");
    unsetenv("PELMO_CONTENT_URL");
    ASSERT_NE(FindSetting("upload-host"), nullptr);
    EXPECT_EQ(FindSetting("PELMO_UPLOAD_HOST"), FindSetting("--upload-host"));
    EXPECT_EQ(FindSetting("--port"), nullptr);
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
    EXPECT_EQ(Settings::FromEnvironment().maxDownloadSize, uint64_t{8} << 20);
    setenv("PELMO_MAX_DOWNLOAD_SIZE", "much", 1); // a malformed value keeps the default
    Settings settings = Settings::FromEnvironment();
    unsetenv("PELMO_MAX_DOWNLOAD_SIZE");
    EXPECT_EQ(settings.maxDownloadSize, uint64_t{1} << 30);
    EXPECT_EQ(settings.Set(SettingId::MaxDownloadSize, "3K", "--max-download-size"), "");
    EXPECT_EQ(settings.maxDownloadSize, 3072u);
}

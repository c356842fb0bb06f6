#include "common/settings/Settings.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <gtest/gtest.h>

using namespace pelmo;

TEST(Settings, EnvironmentOverridesBuildDefaultAndOptionOverridesEnvironment) {
    setenv("PELMO_CONTENT_URL", "http://env.example/", 1);
    setenv("PELMO_UPLOAD_HOST", "up.example:8080", 1);
    Settings settings = Settings::FromEnvironment();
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
    EXPECT_EQ(Settings::FromEnvironment().maxDownloadSize, uint64_t{8} << 20);
    setenv("PELMO_MAX_DOWNLOAD_SIZE", "much", 1); // a malformed value keeps the default
    Settings settings = Settings::FromEnvironment();
    unsetenv("PELMO_MAX_DOWNLOAD_SIZE");
    EXPECT_EQ(settings.maxDownloadSize, uint64_t{1} << 30);
    EXPECT_TRUE(settings.ApplyOption("--max-download-size", "3K"));
    EXPECT_EQ(settings.maxDownloadSize, 3072u);
    EXPECT_FALSE(Settings::IsValidOption("--max-download-size", "3KB"));
    EXPECT_TRUE(Settings::IsValidOption("--content-url", "anything"));
}

#include "common/settings/Settings.h"

#include <cstdlib>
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

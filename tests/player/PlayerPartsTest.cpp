// The player's parts that need no window: the script literals that carry
// host calls, the scheme's rules, the player's files, the languages.
#include "platform/webkit/JavaScriptEngineOptions.h"
#include "platform/webkit/JavaScriptString.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/PlayerScheme.h"
#include "platform/webkit/PreferredLanguages.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

namespace pelmo {
namespace {

TEST(JavaScriptEngineOptionsTest, KeepsWebAssemblyOffTheOptimisingTierUnlessTheUserChose) {
    unsetenv("JSC_useOMGJIT");
    SetJavaScriptEngineOptions();
    EXPECT_STREQ(std::getenv("JSC_useOMGJIT"), "false");

    setenv("JSC_useOMGJIT", "true", 1);
    SetJavaScriptEngineOptions();
    EXPECT_STREQ(std::getenv("JSC_useOMGJIT"), "true");
    unsetenv("JSC_useOMGJIT");
}

TEST(JavaScriptStringTest, EscapesWhatWouldEndOrBreakTheLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"<invoke name='UPOK'>", R"("<invoke name='UPOK'>")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nend\r", R"("line\nend\r")"},
        {std::string("nul\0tab\t", 8), R"("nul\u0000tab\u0009")"},
        {"中文 😀", "\"中文 😀\""},
        {"\u2028\u2029", R"("\u2028\u2029")"},
        // Not UTF-8: a stray continuation byte, a cut sequence, an overlong
        // slash, a surrogate.
        {"a\x80z", R"("a\ufffdz")"},
        {"\xe4\xb8", R"("\ufffd\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\");alert(1);(\"", R"("\");alert(1);(\"")"},
    };
    for (const auto& [text, literal] : cases)
        EXPECT_EQ(JavaScriptString(text), literal) << text;
}

TEST(PlayerSchemeTest, OnlyThePlayerPageGetsMovieCallsAndOnlyThePlayerViewGetsFiles) {
    const SchemeRequest call{true, kPlayerPageUri, kBridgeUri, "POST", kPlayerOrigin};
    EXPECT_EQ(ClassifySchemeRequest(call), SchemeAnswer::MovieCall);

    struct Case {
        const char* what;
        SchemeRequest request;
        SchemeAnswer answer;
    };
    const Case cases[] = {
        {"another view",
         {false, kPlayerPageUri, kBridgeUri, "POST", kPlayerOrigin},
         SchemeAnswer::Refused},
        {"another origin",
         {true, kPlayerPageUri, kBridgeUri, "POST", "http://127.0.0.1:9898"},
         SchemeAnswer::Refused},
        {"no origin", {true, kPlayerPageUri, kBridgeUri, "POST", ""}, SchemeAnswer::Refused},
        {"the view shows something else",
         {true, "http://127.0.0.1:9898/x.html", kBridgeUri, "POST", kPlayerOrigin},
         SchemeAnswer::Refused},
        {"GET of the bridge",
         {true, kPlayerPageUri, kBridgeUri, "GET", kPlayerOrigin},
         SchemeAnswer::Refused},
        {"the bridge with a query",
         {true, kPlayerPageUri, "pelmo://player/bridge?x", "POST", kPlayerOrigin},
         SchemeAnswer::Refused},
        {"the page", {true, "", kPlayerPageUri, "GET", ""}, SchemeAnswer::PlayerFile},
        {"Ruffle",
         {true, kPlayerPageUri, "pelmo://player/ruffle/ruffle.js", "GET", kPlayerOrigin},
         SchemeAnswer::PlayerFile},
        {"a file for another view", {false, "", kPlayerPageUri, "GET", ""}, SchemeAnswer::Refused},
        {"a file by POST",
         {true, kPlayerPageUri, kPlayerPageUri, "POST", kPlayerOrigin},
         SchemeAnswer::Refused},
        {"another host",
         {true, kPlayerPageUri, "pelmo://other/index.html", "GET", ""},
         SchemeAnswer::Refused},
        {"a look-alike host",
         {true, kPlayerPageUri, "pelmo://player.evil/index.html", "GET", ""},
         SchemeAnswer::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifySchemeRequest(c.request), c.answer) << c.what;
}

TEST(PlayerSchemeTest, PathsAndNavigation) {
    EXPECT_EQ(PlayerPath("pelmo://player/ruffle/ruffle.js?v=1#x"), "/ruffle/ruffle.js");
    EXPECT_EQ(PlayerPath("pelmo://player"), "");
    EXPECT_EQ(PlayerPath("pelmo://playerx/index.html"), "");
    EXPECT_EQ(PlayerPath("http://player/index.html"), "");
    EXPECT_TRUE(IsAllowedNavigation("pelmo://player/index.html"));
    for (const char* uri : {"pelmo://player/index.html#top", "pelmo://player/bridge",
                            "http://127.0.0.1:9898/pelmoboot.swf", "about:blank",
                            "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_FALSE(IsAllowedNavigation(uri)) << uri;
}

TEST(PlayerFilesTest, ServesPlainNamesBelowTheFolderWithTheirTypes) {
    TempDir folder;
    std::filesystem::create_directories(folder.Path() / "player" / "ruffle");
    WriteWholeFile(folder.Path() / "player" / "index.html", "<html>");
    WriteWholeFile(folder.Path() / "player" / "ruffle" / "core.wasm", "wasm");
    WriteWholeFile(folder.Path() / "player" / "ruffle" / "notes.txt", "text");
    WriteWholeFile(folder.Path() / "secret.html", "secret");
    const std::string root = folder / "player";

    const auto page = ReadPlayerFile(root, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<html>");
    EXPECT_EQ(page->mimeType, "text/html; charset=utf-8");
    const auto core = ReadPlayerFile(root, "/ruffle/core.wasm");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->mimeType, "application/wasm");

    for (const char* path : {"/../secret.html", "/ruffle/../index.html", "/./index.html",
                             "//index.html", "/ruffle/", "/%2e%2e/secret.html", "index.html",
                             "/.hidden.html", "/ruffle/notes.txt", "/missing.html", "/ruffle"})
        EXPECT_FALSE(ReadPlayerFile(root, path)) << path;
}

TEST(PlayerFilesTest, TheBuildTreeHasThePageRuffleAndTheFacesWhereTheProgramLooks) {
    const std::string folder = PELMO_TEST_BINARY_DIR "/share/pelmo/player";
    for (const char* path : {"/index.html", "/player.js", "/channel.js", "/ruffle/ruffle.js"})
        EXPECT_TRUE(ReadPlayerFile(folder, path)) << path;
    EXPECT_TRUE(ReadPlayerFile(InstalledPlayerFolder(), "/index.html")) << InstalledPlayerFolder();
    // The device-text faces the build cut, each in a compressed movie of one font.
    for (const char* face :
         {"/fonts/hei.swf", "/fonts/hei-bold.swf", "/fonts/hei-italic.swf", "/fonts/mono.swf",
          "/fonts/song.swf", "/fonts/song-simsun.swf", "/fonts/kai.swf"}) {
        const auto font = ReadPlayerFile(folder, face);
        ASSERT_TRUE(font) << face;
        EXPECT_EQ(font->mimeType, "application/x-shockwave-flash");
        EXPECT_EQ(font->bytes.substr(0, 3), "CWS") << face;
    }
    // The WebAssembly core that the page compiles ahead of Ruffle's loader.
    const auto page = ReadPlayerFile(folder, "/player.js");
    ASSERT_TRUE(page);
    std::smatch core;
    ASSERT_TRUE(
        std::regex_search(page->bytes, core, std::regex(R"re("(ruffle/[0-9a-f]+\.wasm)")re")));
    const auto wasm = ReadPlayerFile(folder, "/" + core[1].str());
    ASSERT_TRUE(wasm) << core[1];
    EXPECT_EQ(wasm->bytes.substr(0, 4), std::string("\0asm", 4));
}

TEST(PreferredLanguagesTest, TheUsersLanguagesThenChinese) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(PreferredLanguages({"C"}), Names{"zh-CN"});
    EXPECT_EQ(PreferredLanguages({}), Names{"zh-CN"});
    EXPECT_EQ(PreferredLanguages({"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}),
              (Names{"de-DE", "de", "zh-CN"}));
    EXPECT_EQ(PreferredLanguages({"zh_CN.UTF-8", "zh_CN", "zh", "C"}), (Names{"zh-CN", "zh"}));
    EXPECT_EQ(PreferredLanguages({"sr_RS@latin", "POSIX", "en_US.ISO-8859-1"}),
              (Names{"sr-RS", "en-US", "zh-CN"}));
}

} // namespace
} // namespace pelmo

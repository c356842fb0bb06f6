#include "client/server/ResolveCacheFile.h"

#include "client/server/OpenBeneath.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

const std::string Root = "/cache/sz/";
const std::string Base = "http://site.example/";

struct Derivation {
    std::string target;
    std::string localPath; // empty: outside the cache root
    std::string pathPart;
    std::string extension;
    std::string fetchUrl;
    bool alwaysFetch;
};

TEST(DeriveCacheTargetTest, DerivesEveryItemOfTheTarget) {
    const Derivation cases[] = {
        {"/swf/lesson1.swf", Root + "swf/lesson1.swf", "swf/lesson1.swf", "swf",
         Base + "swf/lesson1.swf", false},
        // The query prefixes the cached name, except for XML files.
        {"/swf/lesson1.swf?v=2", Root + "swf/v=2lesson1.swf", "swf/lesson1.swf", "swf",
         Base + "swf/lesson1.swf?v=2", false},
        {"/data/list.xml?t=5", Root + "data/list.xml", "data/list.xml", "xml",
         Base + "data/list.xml?t=5", true},
        {"/a/b/c/Movie.SWF", Root + "a/b/c/Movie.SWF", "a/b/c/Movie.SWF", "swf",
         Base + "a/b/c/Movie.SWF", false},
        {"INDEX.HTML", Root + "INDEX.HTML", "INDEX.HTML", "html", Base + "INDEX.HTML", false},
        {"//twice.gif", Root + "twice.gif", "twice.gif", "gif", Base + "twice.gif", false},
        {"/pelmoboot.swf", Root + "pelmoboot.swf", "pelmoboot.swf", "swf", Base + "pelmoboot.swf",
         true},
        {"/m/pelmoboot.swf?x=1", Root + "m/x=1pelmoboot.swf", "m/pelmoboot.swf", "swf",
         Base + "m/pelmoboot.swf?x=1", true},
        {"/a.b/c", Root + "a.b/c", "a.b/c", "b/c", Base + "a.b/c", false},
        {"/noext", Root + "noext", "noext", "", Base + "noext", false},
        {"/?q", Root + "?q", "?q", "", Base + "?q", false}, // "?" at position 0: no query
        {"/x.txt?a?b", Root + "bx.txt?a", "x.txt?a", "txt?a", Base + "x.txt?a?b", false},
        {"///lead/x.swf", Root + "lead/x.swf", "/lead/x.swf", "swf", Base + "/lead/x.swf", false},
        {"/a//b.swf", Root + "a/b.swf", "a//b.swf", "swf", Base + "a//b.swf", false},
        // "\\" is an ordinary byte of a Linux name, never a separator.
        {"/a\\..\\..\\x.swf", Root + "a\\..\\..\\x.swf", "a\\..\\..\\x.swf", "swf",
         Base + "a\\..\\..\\x.swf", false},
        {"/x\\y\\z/q.swf", Root + "x\\y\\z/q.swf", "x\\y\\z/q.swf", "swf", Base + "x\\y\\z/q.swf",
         false},
        {"/%2e%2e/x.swf", Root + "%2e%2e/x.swf", "%2e%2e/x.swf", "swf", Base + "%2e%2e/x.swf",
         false},
        {"", Root, "", "", Base, false},
        // Outside the cache root.
        {"/../x.swf", "", "../x.swf", "swf", Base + "../x.swf", false},
        {"/a/../../x.swf", "", "a/../../x.swf", "swf", Base + "a/../../x.swf", false},
        {"/x.swf?../../y", "", "x.swf", "swf", Base + "x.swf?../../y", false},
        {"/x\\y\\z/../../../x.swf", "", "x\\y\\z/../../../x.swf", "swf",
         Base + "x\\y\\z/../../../x.swf", false},
        // "." and ".." are refused even where they would stay inside.
        {"/./x.swf", "", "./x.swf", "swf", Base + "./x.swf", false},
        {"/a/../x.swf", "", "a/../x.swf", "swf", Base + "a/../x.swf", false},
        {"/a/..", "", "a/..", "", Base + "a/..", false},
        {"/a\tb.swf", "", "a\tb.swf", "swf", Base + "a\tb.swf", false},
        {"/a\x7f.swf", "", "a\x7f.swf", "swf", Base + "a\x7f.swf", false},
        {"/..", "", "..", "", Base + "..", false},
        {"/x.xml?../../y", Root + "x.xml", "x.xml", "xml", Base + "x.xml?../../y", true},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.target);
        CacheTarget item = DeriveCacheTarget(Root, Base, expected.target);
        EXPECT_EQ(item.insideRoot, !expected.localPath.empty());
        if (!expected.localPath.empty()) {
            EXPECT_EQ(item.localPath, expected.localPath);
        }
        EXPECT_EQ(item.pathPart, expected.pathPart);
        EXPECT_EQ(item.extension, expected.extension);
        EXPECT_EQ(item.fetchUrl, expected.fetchUrl);
        EXPECT_EQ(item.alwaysFetch, expected.alwaysFetch);
    }
}

TEST(DeriveCacheTargetTest, NoBaseUrlMeansNothingToFetch) {
    EXPECT_EQ(DeriveCacheTarget(Root, "", "/a.swf").fetchUrl, "");
}

TEST(DeriveCacheTargetTest, NamesLongerThanALinuxPathAreRefused) {
    std::string deep;
    while (Root.size() + deep.size() < 4200)
        deep += "d/";
    EXPECT_FALSE(DeriveCacheTarget(Root, Base, "/" + deep + "x.swf").insideRoot);
    EXPECT_TRUE(DeriveCacheTarget(Root, Base, "/" + std::string(255, 'n')).insideRoot);
}

TEST(IsPlainRelativePathTest, RefusesDotSegmentsAndControlBytes) {
    const std::pair<std::string, bool> cases[] = {
        {"a/b/c.swf", true},
        {"a//b.swf", true},
        {"", true},
        {"a\\..\\b", true},
        {"..a/b..", true},
        {"\xe8\xaf\xbe.swf", true},
        {"..", false},
        {".", false},
        {"a/./b", false},
        {"a/../b", false},
        {"a/..", false},
        {"../a", false},
        {std::string("a\0b", 3), false},
        {"a\rb", false},
        {"a\x1f"
         "b",
         false},
        {"a\x7f", false},
    };
    for (const auto& [path, plain] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsPlainRelativePath(path), plain);
    }
}

} // namespace
} // namespace pelmo

#include "client/server/ResolveCacheFile.h"

#include "client/server/OpenBeneath.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

const std::string kRoot = "/cache/sz/";
const std::string kBase = "http://site.example/";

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
        {"/swf/lesson1.swf", kRoot + "swf/lesson1.swf", "swf/lesson1.swf", "swf",
         kBase + "swf/lesson1.swf", false},
        // The query prefixes the cached name, except for XML files.
        {"/swf/lesson1.swf?v=2", kRoot + "swf/v=2lesson1.swf", "swf/lesson1.swf", "swf",
         kBase + "swf/lesson1.swf?v=2", false},
        {"/data/list.xml?t=5", kRoot + "data/list.xml", "data/list.xml", "xml",
         kBase + "data/list.xml?t=5", true},
        {"/a/b/c/Movie.SWF", kRoot + "a/b/c/Movie.SWF", "a/b/c/Movie.SWF", "swf",
         kBase + "a/b/c/Movie.SWF", false},
        {"INDEX.HTML", kRoot + "INDEX.HTML", "INDEX.HTML", "html", kBase + "INDEX.HTML", false},
        {"//twice.gif", kRoot + "twice.gif", "twice.gif", "gif", kBase + "twice.gif", false},
        {"/pelmoboot.swf", kRoot + "pelmoboot.swf", "pelmoboot.swf", "swf", kBase + "pelmoboot.swf",
         true},
        {"/m/pelmoboot.swf?x=1", kRoot + "m/x=1pelmoboot.swf", "m/pelmoboot.swf", "swf",
         kBase + "m/pelmoboot.swf?x=1", true},
        {"/a.b/c", kRoot + "a.b/c", "a.b/c", "b/c", kBase + "a.b/c", false},
        {"/noext", kRoot + "noext", "noext", "", kBase + "noext", false},
        {"/?q", kRoot + "?q", "?q", "", kBase + "?q", false}, // "?" at position 0: no query
        {"/x.txt?a?b", kRoot + "bx.txt?a", "x.txt?a", "txt?a", kBase + "x.txt?a?b", false},
        {"///lead/x.swf", kRoot + "lead/x.swf", "/lead/x.swf", "swf", kBase + "/lead/x.swf", false},
        {"/a//b.swf", kRoot + "a/b.swf", "a//b.swf", "swf", kBase + "a//b.swf", false},
        // "\\" is an ordinary byte of a Linux name, never a separator.
        {"/a\\..\\..\\x.swf", kRoot + "a\\..\\..\\x.swf", "a\\..\\..\\x.swf", "swf",
         kBase + "a\\..\\..\\x.swf", false},
        {"/x\\y\\z/q.swf", kRoot + "x\\y\\z/q.swf", "x\\y\\z/q.swf", "swf", kBase + "x\\y\\z/q.swf",
         false},
        {"/%2e%2e/x.swf", kRoot + "%2e%2e/x.swf", "%2e%2e/x.swf", "swf", kBase + "%2e%2e/x.swf",
         false},
        {"", kRoot, "", "", kBase, false},
        // Outside the cache root.
        {"/../x.swf", "", "../x.swf", "swf", kBase + "../x.swf", false},
        {"/a/../../x.swf", "", "a/../../x.swf", "swf", kBase + "a/../../x.swf", false},
        {"/x.swf?../../y", "", "x.swf", "swf", kBase + "x.swf?../../y", false},
        {"/x\\y\\z/../../../x.swf", "", "x\\y\\z/../../../x.swf", "swf",
         kBase + "x\\y\\z/../../../x.swf", false},
        // "." and ".." are refused even where they would stay inside.
        {"/./x.swf", "", "./x.swf", "swf", kBase + "./x.swf", false},
        {"/a/../x.swf", "", "a/../x.swf", "swf", kBase + "a/../x.swf", false},
        {"/a/..", "", "a/..", "", kBase + "a/..", false},
        {"/a\tb.swf", "", "a\tb.swf", "swf", kBase + "a\tb.swf", false},
        {"/a\x7f.swf", "", "a\x7f.swf", "swf", kBase + "a\x7f.swf", false},
        {"/..", "", "..", "", kBase + "..", false},
        {"/x.xml?../../y", kRoot + "x.xml", "x.xml", "xml", kBase + "x.xml?../../y", true},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.target);
        CacheTarget item = DeriveCacheTarget(kRoot, kBase, expected.target);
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
    EXPECT_EQ(DeriveCacheTarget(kRoot, "", "/a.swf").fetchUrl, "");
}

TEST(DeriveCacheTargetTest, NamesLongerThanALinuxPathAreRefused) {
    std::string deep;
    while (kRoot.size() + deep.size() < 4200)
        deep += "d/";
    EXPECT_FALSE(DeriveCacheTarget(kRoot, kBase, "/" + deep + "x.swf").insideRoot);
    EXPECT_TRUE(DeriveCacheTarget(kRoot, kBase, "/" + std::string(255, 'n')).insideRoot);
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

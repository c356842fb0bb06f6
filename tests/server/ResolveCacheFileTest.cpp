#include "client/server/ResolveCacheFile.h"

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
        {"/./x.swf", Root + "./x.swf", "./x.swf", "swf", Base + "./x.swf", false},
        {"/a/../x.swf", Root + "a/../x.swf", "a/../x.swf", "swf", Base + "a/../x.swf", false},
        {"", Root, "", "", Base, false},
        // Outside the cache root.
        {"/../x.swf", "", "../x.swf", "swf", Base + "../x.swf", false},
        {"/a/../../x.swf", "", "a/../../x.swf", "swf", Base + "a/../../x.swf", false},
        {"/x.swf?../../y", "", "x.swf", "swf", Base + "x.swf?../../y", false},
        {"/a\\..\\..\\x.swf", "", "a\\..\\..\\x.swf", "swf", Base + "a\\..\\..\\x.swf", false},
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

TEST(IsInsideRootTest, NormalisesBeforeComparing) {
    EXPECT_TRUE(IsInsideRoot(Root, Root + "a/./b/../c"));
    EXPECT_TRUE(IsInsideRoot(Root, Root));
    EXPECT_FALSE(IsInsideRoot(Root, Root + "a/../.."));
    EXPECT_FALSE(IsInsideRoot(Root, Root + "..\\x"));
    EXPECT_FALSE(IsInsideRoot(Root, "/cache/other/x"));
    EXPECT_FALSE(IsInsideRoot(Root, Root + std::string("a\0/../../x", 10)));
    EXPECT_FALSE(IsInsideRoot(Root, Root + std::string("ok\0", 3)));
}

} // namespace
} // namespace pelmo

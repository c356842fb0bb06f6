// Hostile request targets against the real server and a real content site
// that answers whatever it is asked: no byte from outside the cache may be
// served, and nothing may appear or change outside it.

#include "client/server/HTTPServer.h"
#include "client/server/OpenBeneath.h"
#include "tests/server/RawClient.h"
#include "tests/support/ContentSite.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Every entry below folder except the skipped ones, with its bytes (files)
// or its target (links).
std::map<std::string, std::string> Snapshot(const fs::path& folder,
                                            const std::vector<fs::path>& skipped) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const fs::path& path = it->path();
        bool skip = false;
        for (const auto& prefix : skipped)
            skip = skip || path.string().starts_with(prefix.string());
        if (skip) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            entries[path.string()] = "link " + fs::read_symlink(path).string();
        else if (it->is_regular_file())
            entries[path.string()] = ReadWholeFile(path);
        else
            entries[path.string()] = "folder";
    }
    return entries;
}

struct Hostile {
    std::string target;
    bool mayFetch;    // a plain name inside the cache: asking the site is fine
    std::string body; // expected body; empty: the not-found response
};

class CacheEscapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning());
        // Secrets at every level above the cache root and in a folder beside it.
        WriteWholeFile(temp.Path() / "secret.swf", "SECRET top");
        fs::create_directories(cache);
        fs::create_directories(home / "outdir");
        WriteWholeFile(home / "secret.swf", "SECRET home");
        WriteWholeFile(home / "data/secret.swf", "SECRET data");
        WriteWholeFile(home / "outdir/secret.swf", "SECRET outdir");
        WriteWholeFile(home / "link.xml", "SECRET xml");
        // Links inside the cache to files and folders outside it.
        fs::create_symlink(home / "secret.swf", cache / "linkfile.swf");
        fs::create_symlink(home / "outdir", cache / "linkdir");
        fs::create_directories(cache / "sub");
        fs::create_symlink("../..", cache / "sub/linkup");
        fs::create_symlink(home / "link.xml", cache / "link.xml");
        fs::create_symlink("/nonexistent-pelmo-target", cache / "dangling.swf");
        // The site has a file under every name the targets below can reach.
        for (std::string name :
             {"secret.swf", "new.swf", "q.swf", "x\\y\\z/q.swf", "x\\y\\z/secret.swf",
              "linkdir/secret.swf", "linkdir/new.swf", "sub/linkup/new.swf", "link.xml",
              "linkfile.swf", "dangling.swf", "sub/secret.swf", "a/secret.swf"})
            site.Publish(name, "SITE " + name);
        server.SetLogFolder((temp.Path() / "log").string());
        ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", 0, 20000), 1);
    }
    void TearDown() override { server.Shutdown(); }

    std::map<std::string, std::string> Outside() {
        return Snapshot(temp.Path(), {cache, site.Root(), temp.Path() / "log",
                                      fs::path(site.Root().string() + ".requests.log")});
    }
    size_t SiteRequests() {
        std::string log = site.RequestLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    TempDir temp;
    fs::path home = temp.Path() / "home";
    fs::path cache = home / "data/sz";
    ContentSite site{temp.Path() / "site"};
    CHTTPServer server{site.BaseUrl()};
};

TEST_F(CacheEscapeTest, NoTargetReadsOrWritesOutsideTheCache) {
    std::string longName(300, 'n');
    std::string deep;
    while (deep.size() < 4200)
        deep += "d/";
    const Hostile cases[] = {
        // A folder named x\y\z inside the cache, then the climb that the old
        // check took for three levels and the kernel for one.
        {"/x\\y\\z/q.swf", true, "SITE x\\y\\z/q.swf"},
        {"/x\\y\\z/../../../secret.swf", false, ""},
        {"/x\\y\\z/../../secret.swf", false, ""},
        {"/x\\y\\z/..\\..\\..\\secret.swf", true, ""},
        {"/x\\y\\z\\..\\..\\..\\..\\secret.swf", true, ""},
        {"/a\\b/../../secret.swf", false, ""},
        {"/a/b\\..\\..\\../../secret.swf", false, ""},
        {"//../secret.swf", false, ""},
        {"/../secret.swf", false, ""},
        {"/./secret.swf", false, ""},
        {"/sub/./../../secret.swf", false, ""},
        {"/q.swf?/../../../secret", false, ""},
        {"/q.swf?..", true, "SITE q.swf"}, // the name "..q.swf"
        // Encoded forms are names, never decoded into separators or climbs.
        {"/%2e%2e/%2e%2e/secret.swf", true, "SITE secret.swf"},
        {"/x\\y\\z/..%2f..%2f..%2fsecret.swf", true, "SITE secret.swf"},
        {"/..%5c..%5csecret.swf", true, ""},
        {"/%2e%2e%2f%2e%2e%2fsecret.swf", true, "SITE secret.swf"},
        // Links inside the cache are never followed, for reading or writing.
        {"/linkfile.swf", false, ""},
        {"/dangling.swf", false, ""},
        {"/linkdir/secret.swf", false, ""},
        {"/linkdir/new.swf", false, ""},
        {"/sub/linkup/secret.swf", false, ""},
        {"/sub/linkup/new.swf", false, ""},
        {"/linkdir\\secret.swf", true, ""},
        // Always fetched: the new copy replaces the link, not what it names.
        {"/link.xml", true, "SITE link.xml"},
        // Control bytes and names Linux cannot hold.
        {"/sub/\x01secret.swf", false, ""},
        {"/sub/secret.swf\x7f", false, ""},
        {"/sub\t/secret.swf", false, ""},
        {"/" + longName + ".swf", true, ""},
        {"/" + deep + "secret.swf", false, ""},
    };
    auto before = Outside();
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.target.substr(0, 80));
        size_t requestsBefore = SiteRequests();
        RawClient client(server.GetPort());
        ASSERT_TRUE(client.Send("GET " + hostile.target + " HTTP/1.0\r\n\r\n"));
        std::string reply = client.ReadUntilClose();
        EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
        auto response = ParseResponse(reply);
        ASSERT_TRUE(response);
        if (hostile.body.empty()) {
            EXPECT_EQ(response->statusLine, "HTTP/1.0 404 Resource not found");
        } else {
            EXPECT_EQ(response->statusLine, "HTTP/1.0 200 OK");
            EXPECT_EQ(response->body, hostile.body);
        }
        if (!hostile.mayFetch) {
            EXPECT_EQ(SiteRequests(), requestsBefore) << site.RequestLog();
        }
        EXPECT_EQ(Outside(), before);
    }
    // The literal names stayed inside, and the always-fetched link became a file.
    EXPECT_EQ(ReadWholeFile(cache / "x\\y\\z/q.swf"), "SITE x\\y\\z/q.swf");
    EXPECT_EQ(ReadWholeFile(cache / "%2e%2e/%2e%2e/secret.swf"), "SITE secret.swf");
    EXPECT_FALSE(fs::is_symlink(cache / "link.xml"));
    EXPECT_TRUE(fs::is_symlink(cache / "linkfile.swf"));
    EXPECT_FALSE(fs::exists(cache / "d"));
}

// Both ways of opening below a folder, whichever this kernel has.
TEST(OpenBeneathTest, NeitherMethodFollowsLinksOrClimbs) {
    TempDir temp;
    fs::path root = temp.Path() / "root";
    fs::create_directories(root / "dir");
    WriteWholeFile(temp.Path() / "outside", "SECRET");
    WriteWholeFile(root / "dir/file", "inside");
    fs::create_symlink(temp.Path() / "outside", root / "dir/link");
    fs::create_symlink(temp.Path(), root / "uplink");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    FileDescriptor folder = OpenFolder(root.string());
    ASSERT_TRUE(folder);

    std::vector<BeneathMethod> methods{BeneathMethod::Walk};
    if (KernelBeneathMethod() == BeneathMethod::Openat2)
        methods.push_back(BeneathMethod::Openat2);
    for (BeneathMethod method : methods) {
        SCOPED_TRACE(method == BeneathMethod::Walk ? "walk" : "openat2");
        FileDescriptor file = OpenFileBeneath(folder.Get(), "dir//file", method);
        ASSERT_TRUE(file);
        char bytes[16] = {};
        EXPECT_EQ(read(file.Get(), bytes, sizeof bytes), 6);
        EXPECT_EQ(fcntl(file.Get(), F_GETFL) & O_ACCMODE, O_RDONLY);
        for (const char* refused : {"dir/link", "uplink/outside", "dir/../../outside", "fifo",
                                    "dir", "", "dir/missing", "missing/file"}) {
            SCOPED_TRACE(refused);
            errno = 0;
            EXPECT_FALSE(OpenFileBeneath(folder.Get(), refused, method));
            bool missing = std::string(refused).find("missing") != std::string::npos;
            EXPECT_EQ(errno == ENOENT, missing) << errno;
        }
    }
    // Making folders stops at a link and never climbs.
    EXPECT_FALSE(OpenFolderBeneath(folder.Get(), "uplink/made", true));
    EXPECT_FALSE(OpenFolderBeneath(folder.Get(), "dir/../../made", true));
    EXPECT_FALSE(fs::exists(temp.Path() / "made"));
    EXPECT_TRUE(OpenFolderBeneath(folder.Get(), "new/deeper", true));
    EXPECT_TRUE(fs::is_directory(root / "new/deeper"));
}

} // namespace
} // namespace pelmo

// The local server against a content site that trickles or never ends:
// requests for one path share one fetch, and shutting down ends in bounded
// time whatever the site does.

#include "client/server/HTTPServer.h"
#include "client/server/ResolveCacheFile.h"
#include "tests/net/FaultSite.h"
#include "tests/server/RawClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MillisecondsSince.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bound Shutdown keeps whatever the content site does; the work after
// the stop takes milliseconds, the rest is room for a loaded machine.
constexpr auto kShutdownBound = 2000ms;
constexpr int kWaiters = 50;

class StalledSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning()) << "python3 fault site did not start";
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }

    // Fifty requests for one missing file at once; returns whether each found it.
    std::vector<int> ResolveAtOnce(const std::string& target) {
        std::vector<int> found(kWaiters, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&, i] {
                CacheFile file = ResolveCacheFile(root, site.Url(), target);
                found[i] = file.localPath && fs::exists(*file.localPath);
            });
        for (auto& thread : threads)
            thread.join();
        return found;
    }

    TempDir temp;
    FaultSite site{temp.Path()};
    std::string root = (temp.Path() / "cache").string() + "/";
};

TEST_F(StalledSiteTest, FiftyWaitersForOneFileGetOneFetch) {
    // About a second of trickle, then the site closes short of its length.
    std::vector<int> failed = ResolveAtOnce("/trickle/100/10/lesson.swf");
    EXPECT_EQ(site.CountRequests("/trickle/100/10/lesson.swf"), 1);
    EXPECT_EQ(failed, std::vector<int>(kWaiters, 0));

    // The same when the fetch succeeds: every waiter then finds the file.
    std::vector<int> stored = ResolveAtOnce("/slow/20/50/lesson.swf");
    EXPECT_EQ(site.CountRequests("/slow/20/50/lesson.swf"), 1);
    EXPECT_EQ(stored, std::vector<int>(kWaiters, 1));

    // XML files are fetched on every request, and still once for all who
    // come while one fetch runs.
    std::vector<int> refreshed = ResolveAtOnce("/slow/20/50/list.xml");
    EXPECT_EQ(site.CountRequests("/slow/20/50/list.xml"), 1);
    EXPECT_EQ(refreshed, std::vector<int>(kWaiters, 1));
}

// Fifty connections, each waiting for one file the site trickles for ever.
std::vector<std::unique_ptr<RawClient>> RequestForever(int port) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kWaiters; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->Send("GET /lesson.swf HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    return clients;
}

TEST_F(StalledSiteTest, ShutdownEndsWithinTheBoundWhileFetchesTrickle) {
    // Without a length the requests wait for the stored file; with one they
    // wait for each next byte of the body they are being sent.
    for (std::string prefix : {"trickle/500/forever/", "trickle/500/100000/"}) {
        SCOPED_TRACE(prefix);
        CHTTPServer server(site.Url() + prefix);
        server.SetLogFolder((temp.Path() / "log").string());
        ASSERT_EQ(server.Start(root, "INDEX.HTML", 0, 20000), 1);
        auto clients = RequestForever(server.GetPort());
        const std::string target = "/" + prefix + "lesson.swf";
        ASSERT_TRUE(WaitUntil(10s, [&] { return site.CountRequests(target) == 1; }));
        std::this_thread::sleep_for(300ms);

        auto start = Clock::now();
        EXPECT_EQ(server.Shutdown(), 1);
        EXPECT_LT(MillisecondsSince(start), kShutdownBound.count());
        EXPECT_EQ(site.CountRequests(target), 1);
        EXPECT_FALSE(fs::exists(root + "lesson.swf"));
        // Every response ends with the server, cut short.
        for (auto& client : clients)
            EXPECT_TRUE(client->ClosedWithin(2000));
    }
}

uint64_t BytesBelow(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        total += entry.is_regular_file(error) ? entry.file_size(error) : 0;
    return total;
}

TEST_F(StalledSiteTest, SigtermEndsPelmoServeWithinTheBoundAndTheCapKeepsTheDiskBounded) {
    ChildProcess serve({PELMO_TEST_BINARY_DIR "/bin/pelmo-serve", "--root", root, "--port", "0",
                        "--content-url", site.Url() + "trickle/500/forever/"},
                       ChildProcess::Options{.captureOutput = true});
    int port = serve.ReadAnnouncedPort(20s);
    ASSERT_GT(port, 0);
    auto clients = RequestForever(port);
    ASSERT_TRUE(
        WaitUntil(10s, [&] { return site.CountRequests("/trickle/500/forever/lesson.swf") == 1; }));
    std::this_thread::sleep_for(300ms);
    auto start = Clock::now();
    EXPECT_TRUE(serve.StopWithin(kShutdownBound));
    EXPECT_LT(MillisecondsSince(start), kShutdownBound.count());
    EXPECT_EQ(site.CountRequests("/trickle/500/forever/lesson.swf"), 1);

    // A body that never ends stops at the cap; nothing is stored.
    ChildProcess capped({PELMO_TEST_BINARY_DIR "/bin/pelmo-serve", "--root", root, "--port", "0",
                         "--content-url", site.Url() + "endless/", "--max-download-size", "4M"},
                        ChildProcess::Options{.captureOutput = true});
    port = capped.ReadAnnouncedPort(20s);
    ASSERT_GT(port, 0);
    RawClient client(port);
    client.Send("GET /lesson.swf HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = client.ReadResponse(20000);
    ASSERT_TRUE(response);
    EXPECT_NE(response->find(" 404 "), std::string::npos) << *response;
    EXPECT_FALSE(fs::exists(root + "lesson.swf"));
    EXPECT_LT(BytesBelow(root), 4u << 20);
    EXPECT_TRUE(capped.StopWithin(kShutdownBound));
}

} // namespace
} // namespace pelmo

/*
 * Runs DownloadToFile against real local servers and checks both its result and what is left on
 * disk. A fixture starts a FaultSite that serves files and misbehaves on request, and gives each
 * test a fresh download folder with one usual target path. The tests follow a common pattern: put
 * an older copy in place, download, then compare the target, the folder's entries and the site's
 * request log. Later tests set DownloadLimits for deadlines, stopping, size and foreign redirects.
 * A last test covers MakeDirs without any server.
 */
#include "common/net/DownloadToFile.h"

#include "common/files/MakeDirs.h"
#include "tests/net/FaultSite.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MillisecondsSince.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Everything in a folder except the expected names: leftovers of a transfer.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    // The expected file is listed too, so callers compare the complete list or its size, and a
    // forgotten temporary file shows up as an extra entry.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadToFileTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so tests may rely on the site being
    // up.
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning()) << "python3 fault site did not start";
        fs::create_directories(downloads);
        // libcurl reads proxy settings from the environment. One set on the machine, or left by
        // the proxy test below, would lead requests away from the local sites.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }

    // Must stay first: members are initialised in order of declaration, and the site and both
    // paths are built from this folder.
    TempDir temp;
    FaultSite site{temp.Path()};
    fs::path downloads = temp.Path() / "downloads";
    std::string target = (downloads / "file.bin").string();
};

TEST_F(DownloadToFileTest, StoresTheBodyFromNginxAndReplacesAnOlderCopy) {
    fs::create_directories(temp.Path() / "www/swf");
    std::string body(300000, '\0');
    // The pattern repeats every 251 bytes and includes zero bytes. As 251 is prime, a lost or
    // doubled block of 4096 bytes would shift the pattern and fail the comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 % 251);
    WriteWholeFile(temp.Path() / "www/swf/lesson1.swf", body);
    NginxSite nginx(temp.Path(), temp.Path() / "www");
    ASSERT_TRUE(nginx.IsRunning());
    WriteWholeFile(target, "older copy");

    EXPECT_TRUE(DownloadToFile(nginx.Url() + "swf/lesson1.swf", target));
    EXPECT_EQ(ReadWholeFile(target), body);
    EXPECT_EQ(FolderEntries(downloads), std::vector<std::string>{"file.bin"});
}

TEST_F(DownloadToFileTest, AsksTheServerItselfUnderTheProgramName) {
    WriteWholeFile(site.Root() / "a.txt", "abc");
    ASSERT_TRUE(DownloadToFile(site.Url() + "files/a.txt", target));
    std::string log = site.RequestLog();
    // The line feed in each search text marks the end of the value, so a longer one such as
    // "net_tests/2" would not match.
    EXPECT_NE(log.find("User-Agent: net_tests\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Cache-Control: no-cache\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Pragma: no-cache\n"), std::string::npos) << log;
}

// Failed transfers leave the target as it was (older copy or none) and no
// temporary file behind.
TEST_F(DownloadToFileTest, FailuresLeaveTheTargetUntouched) {
    const std::vector<std::string> failing = {
        "status/404",   // not found
        "status/500",   // server error
        "status/407",   // a login asked by the site itself, retried once
        "cut/1000/500", // body shorter than its Content-Length
        "reset/500",    // no Content-Length, connection reset half-way
    };
    for (const auto& path : failing) {
        // Each path runs twice, and the target is removed first so that no result carries over
        // from the previous round.
        for (bool hadCopy : {false, true}) {
            SCOPED_TRACE(path + (hadCopy ? " over an older copy" : " without a copy"));
            fs::remove(target);
            if (hadCopy)
                WriteWholeFile(target, "older copy");
            EXPECT_FALSE(DownloadToFile(site.Url() + path, target));
            if (hadCopy)
                EXPECT_EQ(ReadWholeFile(target), "older copy");
            else
                EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(FolderEntries(downloads).size(), hadCopy ? 1u : 0u);
        }
    }
    EXPECT_EQ(site.CountRequests("/status/407"), 4); // two tries per call
    // A good answer with nowhere to store it, and no site at all.
    EXPECT_FALSE(DownloadToFile(site.Url() + "length0", (temp.Path() / "no/such/f").string()));
    // Nothing is expected to listen on a port just found free, so the connection itself fails.
    EXPECT_FALSE(DownloadToFile(LoopbackUrl(FindFreeLoopbackPort()) + "x", target));
}

TEST_F(DownloadToFileTest, WithoutContentLengthACleanEndStoresWhatCame) {
    // Without a declared length, the orderly close of the connection marks the end of the body, so
    // 500 bytes count as complete. The reset in the failure list above is the opposite case.
    EXPECT_TRUE(DownloadToFile(site.Url() + "cutnolength/500", target));
    EXPECT_EQ(ReadWholeFile(target), std::string(500, 'n'));
}

TEST_F(DownloadToFileTest, ZeroContentLengthStoresAnEmptyFile) {
    WriteWholeFile(target, "older copy");
    // An empty body is a success, not a failure: the older copy must be replaced by a file of zero
    // bytes.
    EXPECT_TRUE(DownloadToFile(site.Url() + "length0", target));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DownloadToFileTest, FollowsRedirectsOnlyWithinTheSitesOrigin) {
    WriteWholeFile(site.Root() / "moved.txt", "moved here");
    TempDir elsewhere;
    FaultSite otherPort(elsewhere.Path());
    ASSERT_TRUE(otherPort.IsRunning());
    WriteWholeFile(otherPort.Root() / "moved.txt", "secret of another service");
    const std::string port = site.Url().substr(site.Url().rfind(':') + 1); // "N/"
    struct Case {
        const char* what;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"absolute, same origin", site.Url() + "files/moved.txt", true},
        {"another port", otherPort.Url() + "files/moved.txt", false},
        {"another loopback address", "http://127.0.0.2:" + port + "files/moved.txt", false},
        {"another name for the host", "http://localhost:" + port + "files/moved.txt", false},
        {"another scheme", "https://127.0.0.1:" + port + "files/moved.txt", false},
    };
    for (const Case& c : cases) {
        WriteWholeFile(target, "older copy");
        int refusals = 0;
        DownloadLimits limits;
        // The callback counts refusals by reference; the count is read after DownloadToFile has
        // returned.
        limits.onForeignRedirect = [&](long status, const std::string&, const std::string&) {
            EXPECT_EQ(status, 302);
            ++refusals;
        };
        std::string escaped;
        // Encodes every byte that is not a letter or digit, so ':' becomes %3A and '/' becomes
        // %2F, and the whole location fits into one path segment. The unsigned type matters
        // because isalnum is undefined for negative values.
        for (unsigned char ch : c.location) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            escaped += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : hex;
        }
        EXPECT_EQ(DownloadToFile(site.Url() + "redirectto/" + escaped, target, limits), c.followed)
            << c.what;
        EXPECT_EQ(ReadWholeFile(target), c.followed ? "moved here" : "older copy") << c.what;
        EXPECT_EQ(refusals, c.followed ? 0 : 1) << c.what;
    }
    // Checks that the refused target was not even contacted, rather than fetched and thrown away.
    EXPECT_EQ(otherPort.RequestLines().size(), 0u);
    // A relative Location stays on the site.
    EXPECT_TRUE(DownloadToFile(site.Url() + "redirect/moved.txt", target));
    EXPECT_EQ(ReadWholeFile(target), "moved here");
}

TEST_F(DownloadToFileTest, EmptyLocalPathDoesNothing) {
    EXPECT_FALSE(DownloadToFile(site.Url() + "length0", ""));
    // The path is checked before any network traffic, so the site sees no request.
    EXPECT_EQ(site.CountRequests("/length0"), 0);
}

// libcurl may first ask the proxy which login schemes it takes: the one retry
// is at most two requests, exactly one of them with credentials.
int CountOccurrences(const std::string& text, const std::string& part) {
    int count = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(DownloadToFileTest, ProxyLoginIsRetriedOnceWithEmptyCredentials) {
    WriteWholeFile(site.Root() / "p.txt", "through the proxy");
    // The site now plays the proxy. Names under .invalid do not resolve, so a successful download
    // can only have come through it, and a proxy request names the full URL, which is what the
    // counts below look for.
    setenv("http_proxy", site.Url().c_str(), 1);
    // The proxy's own host name must not bypass it.
    std::string url = "http://content.invalid/files/p.txt";
    EXPECT_TRUE(DownloadToFile(url, target));
    EXPECT_EQ(ReadWholeFile(target), "through the proxy");
    EXPECT_GE(site.CountRequests(url), 2);
    EXPECT_LE(site.CountRequests(url), 3);
    EXPECT_EQ(CountOccurrences(site.RequestLog(), "Proxy-Authorization: Basic Og=="), 1)
        << site.RequestLog();

    std::string refused = "http://content.invalid/files/always407";
    EXPECT_FALSE(DownloadToFile(refused, target));
    EXPECT_GE(site.CountRequests(refused), 2);
    EXPECT_LE(site.CountRequests(refused), 3);
    // The log keeps growing, so 2 means one login from the first download and one from this
    // refused one.
    EXPECT_EQ(CountOccurrences(site.RequestLog(), "Proxy-Authorization: Basic Og=="), 2);
    EXPECT_EQ(ReadWholeFile(target), "through the proxy");
}

TEST_F(DownloadToFileTest, OneFetchPerLocalPathAtATimeDifferentPathsInParallel) {
    std::vector<std::thread> threads;
    // Holds int and not bool: vector<bool> packs several flags into one byte, and threads writing
    // neighbouring flags would then race.
    std::vector<int> stored(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Four threads share one path, four have their own.
            std::string path = i < 4 ? target : (downloads / ("own" + std::to_string(i))).string();
            // The query gives the last four threads a request target of their own, so the site
            // counts them apart from the shared one.
            std::string url = site.Url() + "slow/20/5" + (i < 4 ? "" : "?" + std::to_string(i));
            stored[i] = DownloadToFile(url, path);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(stored[i]) << i;
    EXPECT_EQ(ReadWholeFile(target), std::string(20, 's'));
    // The shared file plus own4 to own7. This is checked before the statistics file is stored in
    // the same folder.
    EXPECT_EQ(FolderEntries(downloads).size(), 5u);
    ASSERT_TRUE(DownloadToFile(site.Url() + "maxactive", (downloads / "stats").string()));
    // The site reports at most one active request for the shared target, so the four threads took
    // turns.
    EXPECT_NE(ReadWholeFile(downloads / "stats").find("/slow/20/5 1\n"), std::string::npos)
        << ReadWholeFile(downloads / "stats");
}

using Clock = std::chrono::steady_clock;

TEST_F(DownloadToFileTest, ATrickleEndsAtItsDeadlineAndTheOlderCopyStays) {
    WriteWholeFile(target, "older");
    DownloadLimits limits;
    limits.floor = std::chrono::milliseconds(1000);
    limits.minBytesPerSecond = 1024;
    // 10 bytes a second for ever: far below the rate once the floor is over.
    auto start = Clock::now();
    EXPECT_FALSE(DownloadToFile(site.Url() + "trickle/100/forever", target, limits));
    long took = MillisecondsSince(start);
    // The lower bound shows that the floor was respected; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 4000);
    EXPECT_EQ(ReadWholeFile(target), "older");
    EXPECT_EQ(FolderEntries(downloads), std::vector<std::string>{"file.bin"});

    // A transfer that keeps the rate is not cut at the floor: 40 bytes at 10
    // a second against 5 a second.
    limits.minBytesPerSecond = 5;
    // This takes about four seconds, well past the one-second floor, and passes because 10 bytes a
    // second is above the required 5.
    EXPECT_TRUE(DownloadToFile(site.Url() + "slow/40/100", target, limits));
    EXPECT_EQ(ReadWholeFile(target), std::string(40, 's'));
}

TEST_F(DownloadToFileTest, AStopEndsARunningTransferAtOnce) {
    WriteWholeFile(target, "older");
    std::stop_source stop;
    DownloadLimits limits;
    limits.stop = stop.get_token();
    Clock::time_point stopped;
    std::thread stopper([&] {
        // Waits until the site has logged the request, so the stop hits a running transfer and not
        // one that has yet to begin.
        WaitUntil(std::chrono::seconds(10),
                  [&] { return site.CountRequests("/trickle/500/forever") == 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Written before the stop is requested and read only after the join, so the two threads do
        // not race on it.
        stopped = Clock::now();
        stop.request_stop();
    });
    EXPECT_FALSE(DownloadToFile(site.Url() + "trickle/500/forever", target, limits));
    // Taken before the join, so waiting for the other thread is not counted.
    Clock::time_point returned = Clock::now();
    stopper.join();
    long afterStop = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped).count());
    // At once: not at curl's next once-a-second progress call.
    EXPECT_LT(afterStop, 300);
    EXPECT_EQ(ReadWholeFile(target), "older");
    EXPECT_EQ(FolderEntries(downloads), std::vector<std::string>{"file.bin"});

    // Already stopped: no request at all.
    EXPECT_FALSE(DownloadToFile(site.Url() + "length0", target, limits));
    // The token stays stopped, so the second call must return before it contacts the site.
    EXPECT_EQ(site.CountRequests("/length0"), 0);
}

TEST_F(DownloadToFileTest, TheSizeCapKeepsTheDiskBoundedAndTheOlderCopy) {
    WriteWholeFile(target, "older");
    constexpr uint64_t kCap = 1 << 20;
    DownloadLimits limits;
    limits.maxSize = kCap;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> mostOnDisk{0};
    std::thread watcher([&] {
        while (!done) {
            uint64_t total = 0;
            // The error_code overloads report a file that vanishes during the scan without
            // throwing; an exception leaving this thread would end the program.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(downloads, error))
                total += entry.is_regular_file(error) ? entry.file_size(error) : 0;
            mostOnDisk = std::max<uint64_t>(mostOnDisk, total);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // No Content-Length and no end.
    EXPECT_FALSE(DownloadToFile(site.Url() + "endless/", target, limits));
    // Must be set before the join, or the watcher would loop for ever.
    done = true;
    watcher.join();
    // The extra 5 bytes are the older copy, "older", which stays in the folder beside the partial
    // file.
    EXPECT_LE(mostOnDisk.load(), kCap + 5);
    EXPECT_EQ(ReadWholeFile(target), "older");
    EXPECT_EQ(FolderEntries(downloads), std::vector<std::string>{"file.bin"});

    // A declared length above the cap is refused before any body byte.
    WriteWholeFile(site.Root() / "big", std::string(kCap + 1, 'b'));
    EXPECT_FALSE(DownloadToFile(site.Url() + "files/big", target, limits));
    EXPECT_EQ(ReadWholeFile(target), "older");
    // Exactly the cap is still accepted; one byte more, as above, is refused.
    WriteWholeFile(site.Root() / "fits", std::string(kCap, 'f'));
    EXPECT_TRUE(DownloadToFile(site.Url() + "files/fits", target, limits));
    EXPECT_EQ(fs::file_size(target), kCap);
}

TEST_F(DownloadToFileTest, NamesUpToTheFileNameLimitAreStored) {
    // The length includes the four characters of ".swf", so 255 means 251 times 'n' plus the
    // ending. Common Linux file systems allow 255 bytes, so a temporary name made by adding to
    // such a name would not fit.
    for (size_t length : {200u, 237u, 245u, 254u, 255u}) {
        SCOPED_TRACE(length);
        std::string name = std::string(length - 4, 'n') + ".swf";
        WriteWholeFile(site.Root() / name, "movie " + std::to_string(length));
        fs::path local = downloads / name;
        EXPECT_TRUE(DownloadToFile(site.Url() + "files/" + name, local.string()));
        EXPECT_EQ(ReadWholeFile(local), "movie " + std::to_string(length));
    }
}

TEST(MakeDirsTest, CreatesEveryMissingFolderAndIgnoresFailures) {
    TempDir temp;
    std::string deep = (temp.Path() / "a/b/c").string();
    MakeDirs(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    MakeDirs(deep + "/"); // already there
    EXPECT_TRUE(fs::is_directory(deep));

    // A regular file stands where a parent folder is needed, so nothing can be created below it.
    // MakeDirs returns no error, and the check looks at the disk instead.
    WriteWholeFile(temp.Path() / "file", "x");
    MakeDirs((temp.Path() / "file/below").string()); // a file in the way
    EXPECT_FALSE(fs::exists(temp.Path() / "file/below"));
    MakeDirs("");
}

} // namespace
} // namespace pelmo

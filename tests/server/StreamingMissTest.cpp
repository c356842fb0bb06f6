// A request for a missing file is answered while the file arrives from the
// content site: the real server, the python fault site and curl as client.

#include "client/server/HTTPServer.h"
#include "tests/net/FaultSite.h"
#include "tests/server/RawClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string RandomBytes(size_t count) {
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Download files left in the cache's folders.
int TemporaryFilesBelow(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        count += entry.path().filename().string().ends_with(".part");
    return count;
}

// curl fetching one URL into a file; its exit status and the header it got.
struct CurlFetch {
    CurlFetch(const std::string& url, fs::path output)
        : output(std::move(output)),
          process({"curl", "-s", "--noproxy", "*", "-D", this->output.string() + ".header", "-o",
                   this->output.string(), url}) {}
    int Finish() { return process.WaitForExit(30s).value_or(-1); }
    std::string Body() const { return ReadWholeFile(output); }
    std::string Header() const { return ReadWholeFile(output.string() + ".header"); }

    fs::path output;
    ChildProcess process;
};

class StreamingMissTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning());
        server.SetLogFolder((temp.Path() / "log").string());
        ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", 0, 20000), 1);
    }
    void TearDown() override { server.Shutdown(); }
    void Publish(const std::string& path, const std::string& bytes) {
        fs::create_directories((site.Root() / path).parent_path());
        WriteWholeFile(site.Root() / path, bytes);
    }
    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(server.GetPort()) + target;
    }

    TempDir temp;
    FaultSite site{temp.Path()};
    fs::path cache = temp.Path() / "cache";
    CHTTPServer server{site.Url()};
};

TEST_F(StreamingMissTest, FirstBytesGoOutWhileTheSiteIsStillSending) {
    // Sixteen pieces 150 ms apart: over two seconds at the site.
    std::string movie = RandomBytes(16 * 65536);
    Publish("lesson.swf", movie);
    RawClient client(server.GetPort());
    client.Send("GET /slowfile/150/lesson.swf HTTP/1.0\r\n\r\n");
    // The header and the first byte of the body.
    std::string start;
    while (start.find("\r\n\r\n") == std::string::npos ||
           start.size() == start.find("\r\n\r\n") + 4) {
        std::string piece = client.ReadExactly(1, 10000);
        ASSERT_EQ(piece.size(), 1u) << start;
        start += piece;
    }
    // The site has sent at most a piece or two: the file is not stored yet,
    // its download is.
    const fs::path stored = cache / "slowfile/150/lesson.swf";
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(TemporaryFilesBelow(cache), 1);
    EXPECT_NE(start.find("\r\nContent-Length: " + std::to_string(movie.size()) + "\r\n"),
              std::string::npos)
        << start;

    size_t headerEnd = start.find("\r\n\r\n") + 4;
    std::string body = start.substr(headerEnd);
    body += client.ReadExactly(movie.size() - body.size(), 10000);
    EXPECT_TRUE(body == movie) << body.size();
    ASSERT_TRUE(WaitUntil(5s, [&] { return fs::exists(stored); }));
    EXPECT_TRUE(ReadWholeFile(stored) == movie);
    EXPECT_EQ(TemporaryFilesBelow(cache), 0);
}

TEST_F(StreamingMissTest, RequestsDuringOneDownloadShareItAndEachGetsTheWholeBody) {
    std::string movie = RandomBytes(12 * 65536);
    Publish("shared.swf", movie);
    const std::string target = "/slowfile/100/shared.swf";
    // Some at once, some after the body began, some near its end.
    std::vector<std::unique_ptr<CurlFetch>> fetches;
    for (int i = 0; i < 12; ++i) {
        if (i % 4 == 0 && i > 0)
            std::this_thread::sleep_for(300ms);
        fetches.push_back(
            std::make_unique<CurlFetch>(Url(target), temp.Path() / ("out" + std::to_string(i))));
    }
    for (auto& fetch : fetches) {
        EXPECT_EQ(fetch->Finish(), 0) << fetch->Header();
        EXPECT_TRUE(fetch->Body() == movie) << fetch->output << " " << fetch->Body().size();
    }
    EXPECT_EQ(site.CountRequests(target), 1);
    EXPECT_TRUE(ReadWholeFile(cache / "slowfile/100/shared.swf") == movie);
}

TEST_F(StreamingMissTest, TheFirstRequesterGoingAwayLeavesTheDownloadToTheOthers) {
    // The first request runs the download; a small body goes out from its
    // thread, a large one from a sender beside it.
    struct Case {
        const char* name;
        size_t pieces; // of 64 KiB
        int pieceMs;
    };
    for (Case c : {Case{"small.swf", 4, 300}, Case{"large.swf", 16, 100}}) {
        SCOPED_TRACE(c.name);
        std::string movie = RandomBytes(c.pieces * 65536);
        Publish(c.name, movie);
        const std::string target = "/slowfile/" + std::to_string(c.pieceMs) + "/" + c.name;
        auto first = std::make_unique<RawClient>(server.GetPort());
        first->Send("GET " + target + " HTTP/1.0\r\n\r\n");
        ASSERT_EQ(first->ReadExactly(1000, 10000).size(), 1000u);
        CurlFetch joiner(Url(target), temp.Path() / c.name);
        ASSERT_TRUE(WaitUntil(5s, [&] { return fs::exists(joiner.output.string() + ".header"); }));
        // Closed with bytes unread: a reset, while the site still sends.
        first.reset();
        EXPECT_EQ(joiner.Finish(), 0) << joiner.Header();
        EXPECT_TRUE(joiner.Body() == movie) << joiner.Body().size();
        EXPECT_EQ(site.CountRequests(target), 1);
        const fs::path stored = cache / "slowfile" / std::to_string(c.pieceMs) / c.name;
        ASSERT_TRUE(WaitUntil(5s, [&] { return fs::exists(stored); }));
        EXPECT_TRUE(ReadWholeFile(stored) == movie);
        EXPECT_EQ(TemporaryFilesBelow(cache), 0);
    }
}

TEST_F(StreamingMissTest, ASiteThatDiesMidwayCutsTheResponseAndStoresNothing) {
    // Content-Length 1100, 100 bytes 5 ms apart, then the site closes.
    const std::string target = "/trickle/5/100/";
    CurlFetch cut(Url(target + "lesson.swf"), temp.Path() / "cut");
    EXPECT_EQ(cut.Finish(), 18) << "curl's partial-file status"; // CURLE_PARTIAL_FILE
    EXPECT_NE(cut.Header().find("Content-Length: 1100"), std::string::npos) << cut.Header();
    EXPECT_LE(cut.Body().size(), 100u);
    EXPECT_FALSE(fs::exists(cache / "trickle/5/100/lesson.swf"));
    EXPECT_TRUE(WaitUntil(5s, [&] { return TemporaryFilesBelow(cache) == 0; }));

    // A file refreshed on every request is not sent as it comes: a refresh
    // that dies midway still serves the older copy whole.
    fs::create_directories(cache / "trickle/5/100");
    WriteWholeFile(cache / "trickle/5/100/list.xml", "<old/>");
    CurlFetch refresh(Url(target + "list.xml"), temp.Path() / "refresh");
    EXPECT_EQ(refresh.Finish(), 0);
    EXPECT_EQ(refresh.Body(), "<old/>");
    EXPECT_EQ(TemporaryFilesBelow(cache), 0);
}

TEST_F(StreamingMissTest, WithoutALengthTheFileIsServedOnceStored) {
    CurlFetch whole(Url("/cutnolength/5000/lesson.swf"), temp.Path() / "whole");
    EXPECT_EQ(whole.Finish(), 0);
    EXPECT_NE(whole.Header().find("Content-Length: 5000"), std::string::npos) << whole.Header();
    EXPECT_EQ(whole.Body(), std::string(5000, 'n'));
}

} // namespace
} // namespace pelmo

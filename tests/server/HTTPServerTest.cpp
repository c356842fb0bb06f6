#include "client/server/HTTPServer.h"

#include "client/server/HttpDate.h"
#include "client/server/ListenerGroup.h"
#include "client/server/PortProbe.h"
#include "tests/net/FaultSite.h"
#include "tests/server/RawClient.h"
#include "tests/support/HeldFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::regex kDatePattern(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} )"
                              R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                              R"(\d{2}:\d{2}:\d{2} GMT)");

std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
}

// What a connection would send for request: the held bytes, then the file's;
// none when ParseRequest refuses to answer.
std::optional<std::string> Answer(CHTTPServer& server, const std::string& request, int& keepAlive) {
    ServerResponse response;
    if (!server.ParseRequest(request, response, keepAlive))
        return std::nullopt;
    // The first request for a missing file runs its download here.
    if (std::unique_ptr<ResponseWork> work = std::move(response.work))
        work->Make(response, keepAlive, [] {});
    std::string bytes = response.bytes;
    // A missing file is answered while it downloads: wait for its last byte.
    if (response.growing && response.fileLength > 0 &&
        response.growing->WaitForBytes(response.fileLength - 1, 1, {}) == 0)
        return std::nullopt;
    if (response.file) {
        size_t at = bytes.size();
        bytes.resize(at + response.fileLength);
        if (pread(response.file->Get(), bytes.data() + at, response.fileLength, 0) !=
            static_cast<ssize_t>(response.fileLength))
            return std::nullopt;
    }
    return bytes;
}

// The server over a cache folder, fetching from the fault site's /files/.
class HTTPServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning());
        server.SetLogFolder((temp.Path() / "log").string());
    }
    void TearDown() override { server.Shutdown(); }
    void StartServer() { ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", 0, 20000), 1); }
    void Publish(const std::string& path, const std::string& bytes) {
        fs::create_directories((site.Root() / path).parent_path());
        WriteWholeFile(site.Root() / path, bytes);
    }
    int Fetches(const std::string& target) { return site.CountRequests("/files/" + target); }
    std::string Log() { return ReadWholeFile(temp.Path() / "log/RunLog.log"); }

    TempDir temp;
    FaultSite site{temp.Path()};
    fs::path cache = temp.Path() / "sz";
    CHTTPServer server{site.Url() + "files/"};
};

TEST_F(HTTPServerTest, FileResponseHasTheExactHeaderAndKeepAliveRules) {
    std::string movie(1234, 'm');
    Publish("Movie.SWF", movie);
    Publish("tiny.txt", "tiny");
    StartServer();
    RawClient client(server.GetPort());

    ASSERT_TRUE(client.Send(Get("/Movie.SWF", "Connection: Keep-Alive\r\n")));
    auto first = ParseResponse(client.ReadResponse().value_or(""));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(first->headerOrder,
              "Date,Server,Accept-Ranges,Content-Length,Connection,Content-Type");
    EXPECT_TRUE(std::regex_match(first->headers["Date"], kDatePattern)) << first->headers["Date"];
    EXPECT_EQ(first->headers["Server"], "Dar1.0");
    EXPECT_EQ(first->headers["Accept-Ranges"], "bytes");
    EXPECT_EQ(first->headers["Content-Length"], "1234");
    EXPECT_EQ(first->headers["Connection"], "Keep-Alive");
    EXPECT_EQ(first->headers["Content-Type"], "application/x-shockwave-flash");
    EXPECT_EQ(first->body, movie);

    // No marker this time: the connection's flag stays raised.
    ASSERT_TRUE(client.Send(Get("/Movie.SWF", "Range: bytes=0-99\r\n")));
    auto second = ParseResponse(client.ReadResponse().value_or(""));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->headers["Connection"], "Keep-Alive");
    EXPECT_EQ(second->body, movie); // no ranges: always the whole file

    // A smaller file after a larger one on the same connection.
    ASSERT_TRUE(client.Send(Get("/tiny.txt")));
    auto third = ParseResponse(client.ReadResponse().value_or(""));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->headers["Content-Length"], "4");
    EXPECT_EQ(third->headers["Content-Type"], "text/plain");
    EXPECT_EQ(third->body, "tiny");

    // A 404 lowers it and closes.
    ASSERT_TRUE(client.Send(Get("/missing.swf", "Connection: Keep-Alive\r\n")));
    std::string notFound = client.ReadUntilClose();
    EXPECT_TRUE(
        std::regex_match(notFound, std::regex("HTTP/1.0 404 Resource not found\r\nContent-Length: "
                                              "0\r\nContent-Type: text/html\r\nDate: [^\r]+ "
                                              "GMT\r\nServer: Dar1.0\r\n\r\n")))
        << notFound;
    EXPECT_TRUE(client.ClosedWithin(100));
    EXPECT_EQ(Fetches("Movie.SWF"), 1);
}

TEST_F(HTTPServerTest, WithoutTheMarkerTheConnectionCloses) {
    Publish("a.txt", "text");
    StartServer();
    for (const char* header : {"", "connection: keep-alive\r\n", "Connection:  Keep-Alive\r\n"}) {
        RawClient client(server.GetPort());
        client.Send(Get("/a.txt", header));
        auto response = ParseResponse(client.ReadUntilClose());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->headers["Connection"], "close");
        EXPECT_TRUE(client.ClosedWithin(100));
    }
}

// Content-Type by extension, compared in lower case; cached files only.
TEST_F(HTTPServerTest, ContentTypeComesFromTheExtensionTable) {
    const std::pair<const char*, const char*> table[] = {{"A.SWF", "application/x-shockwave-flash"},
                                                         {"A.MP3", "audio/mpeg"},
                                                         {"A.GIF", "image/gif"},
                                                         {"A.JPEG", "image/jpeg"},
                                                         {"A.JPG", "image/jpeg"},
                                                         {"A.BIN", "application/octet-stream"},
                                                         {"A.DLL", "application/octet-stream"},
                                                         {"A.ISO", "application/octet-stream"},
                                                         {"A.EXE", "application/octet-stream"},
                                                         {"A.GZ", "application/x-gzip"},
                                                         {"A.JS", "application/x-javascript"},
                                                         {"A.ZIP", "application/zip"},
                                                         {"A.CAB", "application/x-compressed"},
                                                         {"A.MID", "audio/midi"},
                                                         {"A.RMI", "audio/midi"},
                                                         {"A.WAV", "audio/wav"},
                                                         {"A.BMP", "image/bmp"},
                                                         {"A.HTM", "text/html"},
                                                         {"A.HTML", "text/html"},
                                                         {"A.TXT", "text/plain"},
                                                         {"A.CSS", "text/css"},
                                                         {"A.MPEG", "video/mpeg"},
                                                         {"A.MPG", "video/mpeg"},
                                                         {"A.MPE", "video/mpeg"},
                                                         {"A.AVI", "video/msvideo"},
                                                         {"A.MOV", "video/quicktime"},
                                                         {"A.XML", "text/html"},
                                                         {"A.PNG", "text/html"},
                                                         {"NOEXT", "text/html"},
                                                         {"a.b/c", "text/html"},
                                                         {"/", "text/html"}};
    CHTTPServer offline; // nothing to fetch from
    offline.SetLogFolder((temp.Path() / "log").string());
    ASSERT_EQ(offline.Start(cache.string(), "INDEX.HTML", 0, 20000), 1);
    for (const auto& [name, type] : table) {
        SCOPED_TRACE(name);
        std::string file = std::string(name) == "/" ? "INDEX.HTML" : name;
        fs::create_directories((cache / file).parent_path());
        WriteWholeFile(cache / file, "x");
        int keepAlive = 0;
        std::string target = std::string(name) == "/" ? "/" : "/" + file;
        auto parsed = ParseResponse(Answer(offline, Get(target), keepAlive).value_or(""));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(parsed->headers["Content-Type"], type);
    }
    offline.Shutdown();
}

TEST_F(HTTPServerTest, EmptyFileNonGetAndMalformedRequests) {
    fs::create_directories(cache);
    WriteWholeFile(cache / "empty.swf", "");
    StartServer();
    int keepAlive = 0;
    std::string response =
        Answer(server, Get("/empty.swf", "Connection: Keep-Alive\r\n"), keepAlive).value_or("");
    EXPECT_TRUE(response.ends_with("Content-Length: 0\r\nConnection: Keep-Alive\r\n"
                                   "Content-Type: application/x-shockwave-flash\r\n\r\n"))
        << response;
    EXPECT_EQ(keepAlive, 1);

    for (const char* request :
         {"get /empty.swf HTTP/1.0\r\n\r\n", "POST /empty.swf HTTP/1.0\r\n\r\n",
          "HEAD /empty.swf HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(request);
        keepAlive = 1;
        response = Answer(server, request, keepAlive).value_or("");
        EXPECT_TRUE(response.starts_with("HTTP/1.0 404 Resource not found\r\n"));
        EXPECT_EQ(keepAlive, 0);
    }

    // One word: no space, no reply; the connection closes.
    RawClient client(server.GetPort());
    client.Send("HELLO\r\n\r\n");
    EXPECT_EQ(client.ReadUntilClose(), "");
    EXPECT_NE(Log().find(" - No 'space' found in Request String #2.\t[ParseRequest]\t[0]\n"),
              std::string::npos)
        << Log();

    // A request line without a version: the line end is not part of the name.
    RawClient bare(server.GetPort());
    bare.Send("GET /empty.swf\r\n\r\n");
    EXPECT_TRUE(bare.ReadUntilClose().starts_with("HTTP/1.0 200 OK\r\n"));
}

TEST_F(HTTPServerTest, QueryStringsGiveSeparateCacheEntries) {
    Publish("swf/lesson1.swf", "lesson one");
    StartServer();
    for (int round = 0; round < 2; ++round) {
        for (const char* target : {"/swf/lesson1.swf?v=2", "/swf/lesson1.swf"}) {
            RawClient client(server.GetPort());
            client.Send(Get(target));
            auto response = ParseResponse(client.ReadUntilClose());
            ASSERT_TRUE(response);
            EXPECT_EQ(response->body, "lesson one");
        }
    }
    EXPECT_EQ(ReadWholeFile(cache / "swf/v=2lesson1.swf"), "lesson one");
    EXPECT_EQ(ReadWholeFile(cache / "swf/lesson1.swf"), "lesson one");
    // Later requests come from disk.
    EXPECT_EQ(Fetches("swf/lesson1.swf?v=2"), 1);
    EXPECT_EQ(Fetches("swf/lesson1.swf"), 1);
}

TEST_F(HTTPServerTest, XmlAndTheBootMovieAreFetchedOnEveryRequest) {
    Publish("data/list.xml", "<v>1</v>");
    Publish("pelmoboot.swf", "boot 1");
    StartServer();
    auto body = [&](const std::string& target) {
        RawClient client(server.GetPort());
        client.Send(Get(target));
        auto response = ParseResponse(client.ReadUntilClose());
        return response ? response->body : "(no response)";
    };
    EXPECT_EQ(body("/data/list.xml?t=5"), "<v>1</v>");
    EXPECT_EQ(body("/pelmoboot.swf"), "boot 1");
    Publish("data/list.xml", "<v>2</v>");
    Publish("pelmoboot.swf", "boot 2");
    EXPECT_EQ(body("/data/list.xml?t=5"), "<v>2</v>");
    EXPECT_EQ(body("/pelmoboot.swf"), "boot 2");
    EXPECT_EQ(Fetches("data/list.xml?t=5"), 2);                    // the query goes to the site
    EXPECT_EQ(ReadWholeFile(cache / "data/list.xml"), "<v>2</v>"); // but not into the name
    EXPECT_EQ(Fetches("pelmoboot.swf"), 2);

    // An always-fetched file that the site does not have is asked for twice.
    EXPECT_TRUE(body("/gone.xml").empty());
    EXPECT_EQ(Fetches("gone.xml"), 2);

    // Site unreachable: the cached copies are served.
    site.Stop();
    EXPECT_EQ(body("/pelmoboot.swf"), "boot 2");
    EXPECT_EQ(body("/data/list.xml?t=5"), "<v>2</v>");
}

TEST_F(HTTPServerTest, FailedFetchesAndEscapesGiveTheNotFoundResponse) {
    StartServer();
    for (const char* target : {"/missing.swf", "/made/for/missing.swf", "/../x.swf",
                               "/a/../../x.swf", "/x.swf?/../../y", "/a\\b/../../x.swf"}) {
        SCOPED_TRACE(target);
        RawClient client(server.GetPort());
        client.Send(Get(target));
        EXPECT_TRUE(client.ReadUntilClose().starts_with("HTTP/1.0 404 Resource not found\r\n"));
    }
    EXPECT_EQ(site.RequestLines().size(), 2u); // only the missing files went out
    EXPECT_FALSE(fs::exists(temp.Path() / "x.swf"));
    EXPECT_FALSE(fs::exists(cache / "missing.swf"));
    EXPECT_FALSE(fs::exists(cache / "made")); // folders made for a failed fetch go again
    EXPECT_FALSE(fs::exists(cache / "a"));
}

TEST_F(HTTPServerTest, HundredConcurrentRequestsForOneMissingFile) {
    std::string movie(700000, '\0');
    for (size_t i = 0; i < movie.size(); ++i)
        movie[i] = static_cast<char>(i * 31 % 253);
    Publish("swf/big.swf", movie);
    StartServer();
    std::atomic<int> intact{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&] {
            RawClient client(server.GetPort());
            client.Send(Get("/swf/big.swf"));
            auto response = ParseResponse(client.ReadUntilClose(20000));
            if (response && response->headers["Content-Length"] == "700000" &&
                response->body == movie)
                ++intact;
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(intact, 100);
    EXPECT_EQ(Fetches("swf/big.swf"), 1);
    EXPECT_EQ(ReadWholeFile(cache / "swf/big.swf"), movie);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache / "swf"))
        ++entries;
    EXPECT_EQ(entries, 1u); // no temporary file left
}

std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 4093) % 251);
    return bytes;
}

// Sent from the file in pieces of at most 200000 bytes; a reader that takes
// its time still gets every byte, in order.
TEST_F(HTTPServerTest, FileLargerThanTheSendCapReachesASlowReaderWhole) {
    std::string movie = Pattern(1500000, 1);
    fs::create_directories(cache);
    WriteWholeFile(cache / "big.swf", movie);
    StartServer();
    RawClient client(server.GetPort(), 4096);
    ASSERT_TRUE(client.Send(Get("/big.swf", "Connection: Keep-Alive\r\n")));
    std::this_thread::sleep_for(300ms); // let the server's send block
    auto response = ParseResponse(client.ReadResponse(20000).value_or(""));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->headers["Content-Length"], "1500000");
    EXPECT_TRUE(response->body == movie);
    // The connection goes on after a streamed response.
    ASSERT_TRUE(client.Send(Get("/big.swf")));
    response = ParseResponse(client.ReadResponse(20000).value_or(""));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->body == movie);
}

// A newer copy renamed over the file while it is being sent: this response
// keeps the copy it opened, with that copy's length; the next gets the new one.
TEST_F(HTTPServerTest, FileReplacedWhileBeingSentArrivesWholeAsTheOldCopy) {
    std::string oldCopy = Pattern(6000000, 2);
    std::string newCopy = Pattern(4500000, 3);
    Publish("pelmoboot.swf", oldCopy);
    StartServer();
    RawClient slow(server.GetPort(), 4096);
    ASSERT_TRUE(slow.Send(Get("/pelmoboot.swf")));
    std::string start = slow.ReadExactly(100000);
    ASSERT_EQ(start.size(), 100000u);

    Publish("pelmoboot.swf", newCopy); // the boot movie is fetched on every request
    RawClient fresh(server.GetPort());
    ASSERT_TRUE(fresh.Send(Get("/pelmoboot.swf")));
    auto second = ParseResponse(fresh.ReadUntilClose(20000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->headers["Content-Length"], "4500000");
    EXPECT_TRUE(second->body == newCopy);
    EXPECT_TRUE(ReadWholeFile(cache / "pelmoboot.swf") == newCopy);

    auto first = ParseResponse(start + slow.ReadUntilClose(20000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers["Content-Length"], "6000000");
    EXPECT_TRUE(first->body == oldCopy);
}

// Readers that leave in the middle of a file end their own connection only;
// the server answers the next request.
TEST_F(HTTPServerTest, ReaderLeavingMidFileDoesNotEndTheServer) {
    fs::create_directories(cache);
    WriteWholeFile(cache / "tiny.txt", "tiny");
    {
        FileDescriptor file(
            open((cache / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file);
        ASSERT_EQ(ftruncate(file.Get(), 1 << 30), 0);
    }
    StartServer();
    for (int reader = 0; reader < 20; ++reader) {
        RawClient client(server.GetPort());
        ASSERT_TRUE(client.Send(Get("/big.bin")));
        ASSERT_EQ(client.ReadExactly(65536).size(), 65536u);
    }
    std::this_thread::sleep_for(200ms);
    RawClient next(server.GetPort());
    ASSERT_TRUE(next.Send(Get("/tiny.txt")));
    auto response = ParseResponse(next.ReadUntilClose());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "tiny");
}

// Files go out in sends that may wait for the reader: one that takes nothing
// neither holds a shutdown nor its connection beyond the idle time.
TEST_F(HTTPServerTest, AReaderThatTakesNothingHoldsNeitherShutdownNorTheConnection) {
    fs::create_directories(cache);
    {
        FileDescriptor file(
            open((cache / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file);
        ASSERT_EQ(ftruncate(file.Get(), 1 << 30), 0);
    }
    WriteWholeFile(cache / "tiny.txt", "tiny");
    for (int idleMs : {400, 20000}) {
        SCOPED_TRACE(idleMs);
        ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", 0, idleMs), 1);
        RawClient stalled(server.GetPort(), 4096);
        ASSERT_TRUE(stalled.Send(Get("/big.bin")));
        RawClient kept(server.GetPort());
        ASSERT_TRUE(kept.Send(Get("/tiny.txt", "Connection: Keep-Alive\r\n")));
        ASSERT_TRUE(kept.ReadResponse());
        if (idleMs == 400) {
            // Nothing taken for longer than twice the idle time: closed, short.
            std::this_thread::sleep_for(2000ms);
            EXPECT_LT(stalled.Discard(2u << 30, 3000), 64u << 20);
        } else {
            std::this_thread::sleep_for(300ms); // the send waits in the kernel
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(server.Shutdown(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_TRUE(kept.ClosedWithin(2000));
    }
}

size_t ResidentKiB() {
    std::string status = ReadWholeFile("/proc/self/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

// A cached file far larger than this machine's memory (64 GiB, sparse) is
// served from the file: its length is announced and its bytes flow while the
// process's memory stays where it was.
TEST_F(HTTPServerTest, FileLargerThanMemoryIsServedWithFlatMemory) {
    constexpr uint64_t kSize = 64ull << 30;
    fs::create_directories(cache);
    {
        FileDescriptor file(
            open((cache / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file);
        ASSERT_EQ(ftruncate(file.Get(), static_cast<off_t>(kSize)), 0);
        ASSERT_EQ(pwrite(file.Get(), "head", 4, 0), 4);
    }
    StartServer();
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send(Get("/huge.bin")));
    auto response = ParseResponse(client.ReadExactly(1 << 20, 20000));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(response->headers["Content-Length"], "68719476736");
    EXPECT_TRUE(response->body.starts_with(std::string("head\0\0", 6)));
    size_t before = ResidentKiB();
    EXPECT_EQ(client.Discard(512 << 20, 20000), 512u << 20);
    size_t after = ResidentKiB();
    EXPECT_LT(after, before + 16 * 1024) << before << " KiB before, " << after << " KiB after";
}

// The root's folder is kept open between requests: a cache cleared while the
// server runs (the folder deleted, then made again by the next fetch), or a
// folder moved away and another put in its place, is seen at the next
// request, never the old folder's files.
TEST_F(HTTPServerTest, TheServedRootIsTheFolderThePathNamesNow) {
    Publish("a.txt", "from the site");
    StartServer();
    WriteWholeFile(cache / "a.txt", "first");
    WriteWholeFile(cache / "b.txt", "only in the first");
    int keepAlive = 0;
    auto body = [&](const std::string& target) {
        auto response = ParseResponse(Answer(server, Get(target), keepAlive).value_or(""));
        return response ? response->statusLine + " " + response->body : std::string("none");
    };
    EXPECT_EQ(body("/a.txt"), "HTTP/1.0 200 OK first");

    fs::remove_all(cache);
    EXPECT_EQ(body("/b.txt"), "HTTP/1.0 404 Resource not found ");
    EXPECT_EQ(body("/a.txt"), "HTTP/1.0 200 OK from the site"); // the fetch makes the root again

    fs::rename(cache, temp.Path() / "moved");
    fs::create_directories(cache);
    WriteWholeFile(cache / "a.txt", "second");
    EXPECT_EQ(body("/a.txt"), "HTTP/1.0 200 OK second");
    WriteWholeFile(temp.Path() / "moved/c.txt", "moved away");
    EXPECT_EQ(body("/c.txt"), "HTTP/1.0 404 Resource not found ");
}

// A file served stays open for later requests; they still get what the
// cache holds now.
TEST_F(HTTPServerTest, KeptFilesAnswerWhatTheCacheHoldsNow) {
    Publish("swf/lesson.swf", "from the site");
    StartServer();
    auto body = [&](const std::string& target) {
        RawClient client(server.GetPort());
        client.Send(Get(target));
        auto response = ParseResponse(client.ReadUntilClose());
        return response ? response->statusLine + " " + response->body : "(no response)";
    };
    fs::create_directories(cache / "swf");
    WriteWholeFile(cache / "swf/lesson.swf", "cached");
    EXPECT_EQ(body("/swf/lesson.swf"), "HTTP/1.0 200 OK cached");

    WriteWholeFile(cache / "swf/lesson.swf.part", "a newer copy");
    fs::rename(cache / "swf/lesson.swf.part", cache / "swf/lesson.swf");
    EXPECT_EQ(body("/swf/lesson.swf"), "HTTP/1.0 200 OK a newer copy");

    // A module cleared: its files are fetched again, and none stays held.
    fs::remove_all(cache / "swf");
    server.ForgetOpenFiles();
    EXPECT_EQ(DeletedFilesHeldBelow(cache), 0);
    EXPECT_EQ(body("/swf/lesson.swf"), "HTTP/1.0 200 OK from the site");

    // A folder replaced by a link out of the cache is not followed.
    fs::create_directories(temp.Path() / "elsewhere");
    WriteWholeFile(temp.Path() / "elsewhere/lesson.swf", "outside");
    fs::remove_all(cache / "swf");
    fs::create_directory_symlink(temp.Path() / "elsewhere", cache / "swf");
    EXPECT_EQ(body("/swf/lesson.swf"), "HTTP/1.0 404 Resource not found ");
}

TEST_F(HTTPServerTest, StartCreatesTheCacheRootAndBeginsAFreshLog) {
    fs::create_directories(temp.Path() / "log");
    WriteWholeFile(temp.Path() / "log/RunLog.log", "last run\n");
    fs::path deep = temp.Path() / "new/deeper/sz";
    ASSERT_EQ(server.Start(deep.string(), "INDEX.HTML", 0, 20000), 1);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(server.CacheRoot(), deep.string() + "/");
    EXPECT_FALSE(fs::exists(temp.Path() / "log/RunLog.log"));
}

// Two neighbouring ports, one listening and one held by a connection waiting
// to close; the server takes the next one.
TEST_F(HTTPServerTest, StartSkipsPortsInUseInAnyState) {
    auto listenOn = [](int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    // Below the ephemeral range, so that no outgoing connection of a test
    // running beside this one takes the port between probe and bind.
    int first = 0, listening = -1, second = -1;
    std::srand(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 50 && second < 0; ++attempt) {
        if (listening >= 0)
            close(listening);
        first = 20000 + std::rand() % 12000;
        listening = listenOn(first);
        second = listening >= 0 ? listenOn(first + 1) : -1;
    }
    ASSERT_GE(second, 0);
    // Leave first+1 held only by a connection in CLOSE_WAIT.
    int accepted = -1;
    {
        RawClient peer(first + 1);
        accepted = accept(second, nullptr, nullptr);
        close(second);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(IsPortInUse(first), 1);
    EXPECT_EQ(IsPortInUse(first + 1), 1);

    ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", first, 20000), 1);
    int expected = first + 2;
    while (expected != server.GetPort() && IsPortInUse(expected))
        ++expected; // another test may hold the next one
    EXPECT_EQ(server.GetPort(), expected);
    EXPECT_EQ(IsPortInUse(server.GetPort()), 1);
    close(accepted);
    close(listening);
}

// A socket bound without listening shows in no table: its port fails the
// bind, and the server moves up, within the range that ends at the last port.
TEST_F(HTTPServerTest, StartMovesUpPastPortsBoundWithoutListening) {
    auto bindOnly = [](int port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    // Above the ephemeral range, so that no outgoing connection takes them.
    std::srand(static_cast<unsigned>(getpid()) * 3u);
    std::vector<int> held;
    int first = 0;
    for (int attempt = 0; attempt < 50 && held.size() < 2; ++attempt) {
        for (int fd : held)
            close(fd);
        held.clear();
        first = 61000 + std::rand() % 4000;
        for (int port : {first, first + 1})
            if (int fd = bindOnly(port); fd >= 0)
                held.push_back(fd);
    }
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(IsPortInUse(first), 0) << "a bound socket is not listed";

    ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", first, 20000), 1);
    EXPECT_GE(server.GetPort(), first + 2);
    Publish("lesson.swf", "FWS own");
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send(Get("/lesson.swf")));
    EXPECT_TRUE(client.ReadUntilClose().ends_with("FWS own"));
    EXPECT_NE(Log().find(" - bind(...) failure.\t[AcceptThread]\t[98]\n"), std::string::npos)
        << Log();
    server.Shutdown();
    for (int fd : held)
        close(fd);

    // The last two ports taken: nothing listens, and the log says why.
    held.clear();
    for (int port : {65534, 65535})
        held.push_back(bindOnly(port));
    CHTTPServer last;
    last.SetLogFolder((temp.Path() / "last").string());
    EXPECT_EQ(last.Start(cache.string(), "INDEX.HTML", 65534, 20000), 0);
    EXPECT_EQ(last.GetPort(), 0);
    EXPECT_FALSE(last.IsRunning());
    std::string log = ReadWholeFile(temp.Path() / "last/RunLog.log");
    EXPECT_NE(log.find(" - No free port for the local server from the first port up.\t[Start]\t["
                       "65534]\n"),
              std::string::npos)
        << log;
    for (int fd : held)
        if (fd >= 0)
            close(fd);
}

// The port's listeners (a few, sharing it) each have a thread that
// accepts: connections that the kernel spreads over them are all served, one
// after another and many at once.
TEST_F(HTTPServerTest, EveryListenerOfThePortServes) {
    Publish("lesson.swf", "FWS every");
    StartServer();
    char port[8];
    std::snprintf(port, sizeof port, ":%04X ", server.GetPort());
    std::ifstream table("/proc/net/tcp");
    size_t listening = 0;
    for (std::string row; std::getline(table, row);) {
        if (row.find("0100007F" + std::string(port)) != std::string::npos &&
            row.find(" 0A ") != std::string::npos)
            ++listening;
    }
    EXPECT_EQ(listening, ListenerCountFor(std::thread::hardware_concurrency()));

    auto load = [&] {
        RawClient client(server.GetPort());
        return client.Send(Get("/lesson.swf")) && client.ReadUntilClose().ends_with("FWS every");
    };
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(load()) << i;
    std::atomic<int> served{0};
    std::vector<std::thread> together;
    for (int i = 0; i < 16; ++i)
        together.emplace_back([&] { served += load() ? 1 : 0; });
    for (std::thread& one : together)
        one.join();
    EXPECT_EQ(served, 16);
}

// A socket of the pupil's own that shares its port (a second client's
// group), bound and not yet listening, so in no table: the server moves up
// instead of joining it, and what listens there later gets every connection.
TEST_F(HTTPServerTest, StartMovesUpPastAnotherGroupSharingItsPort) {
    auto share = [](int port) {
        FileDescriptor held(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (setsockopt(held.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            bind(held.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return FileDescriptor();
        return held;
    };
    std::srand(static_cast<unsigned>(getpid()) * 5u);
    FileDescriptor held;
    int first = 0;
    for (int attempt = 0; attempt < 50 && !held; ++attempt) {
        first = 61000 + std::rand() % 4000;
        held = share(first);
    }
    ASSERT_TRUE(held);
    Publish("lesson.swf", "FWS own");
    ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", first, 20000), 1);
    EXPECT_GT(server.GetPort(), first);
    ASSERT_EQ(listen(held.Get(), 16), 0);
    for (int i = 0; i < 16; ++i) {
        FileDescriptor peer = ConnectToLoopback(first);
        ASSERT_TRUE(peer);
        FileDescriptor accepted;
        for (int wait = 0; wait < 100 && !accepted; ++wait) {
            accepted.Reset(accept(held.Get(), nullptr, nullptr));
            if (!accepted)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(accepted) << i;
    }
}

// A pupil's cache file that is read-only for them is still served: serving
// only reads. Checked as an unprivileged user, since root may write anyway.
TEST(HTTPServerReadOnlyTest, ReadOnlyCacheFileIsServed) {
    TempDir temp;
    fs::path cache = temp.Path() / "sz";
    fs::create_directories(cache);
    WriteWholeFile(cache / "ro.swf", "read only");
    fs::permissions(cache / "ro.swf", fs::perms::owner_read | fs::perms::group_read);
    for (const auto& path : {temp.Path(), cache, cache / "ro.swf"})
        ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    int status = RunUnprivileged([&] {
        CHTTPServer offline;
        offline.SetLogFolder((temp.Path() / "log").string());
        if (!offline.Start(cache.string(), "INDEX.HTML", 0, 20000))
            return 2;
        int keepAlive = 0;
        std::string response = Answer(offline, Get("/ro.swf"), keepAlive).value_or("");
        offline.Shutdown();
        return response.starts_with("HTTP/1.0 200 OK\r\n") && response.ends_with("read only") ? 0
                                                                                              : 1;
    });
    EXPECT_EQ(status, 0);
}

// Clients started at the same moment look at the same free port; the one
// whose bind loses goes on searching, so every server listens on a port of
// its own and none is left with another's address.
TEST(HTTPServerStartTest, ServersStartingTogetherEachGetAPort) {
    TempDir temp;
    std::srand(static_cast<unsigned>(getpid()) * 7u);
    for (int round = 0; round < 10; ++round) {
        const int first = 20000 + std::rand() % 12000;
        constexpr int kServers = 4;
        std::vector<std::unique_ptr<CHTTPServer>> servers;
        for (int i = 0; i < kServers; ++i) {
            servers.push_back(std::make_unique<CHTTPServer>());
            servers.back()->SetLogFolder((temp.Path() / ("log" + std::to_string(i))).string());
        }
        std::vector<int> results(kServers, -1);
        std::vector<std::thread> starters;
        for (int i = 0; i < kServers; ++i)
            starters.emplace_back([&, i] {
                results[i] =
                    servers[i]->Start((temp.Path() / "sz").string(), "INDEX.HTML", first, 20000);
            });
        for (std::thread& starter : starters)
            starter.join();
        std::set<int> ports;
        for (int i = 0; i < kServers; ++i) {
            EXPECT_EQ(results[i], 1) << "round " << round << " server " << i;
            ports.insert(servers[i]->GetPort());
        }
        EXPECT_EQ(ports.size(), static_cast<size_t>(kServers)) << "round " << round;
        for (auto& server : servers)
            server->Shutdown();
    }
}

TEST(HttpDateTest, EnglishNamesInUtc) {
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1704067200), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1735689599), "Tue, 31 Dec 2024 23:59:59 GMT");
    EXPECT_EQ(FormatHttpDate(-62135596800), "Mon, 01 Jan 0001 00:00:00 GMT"); // padded year
    EXPECT_EQ(FormatHttpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(FormatHttpDate(-62135596801), "Sun, 31 Dec 0000 23:59:59 GMT");
    EXPECT_EQ(FormatHttpDate(-62167219201), ""); // before year 0
}

} // namespace
} // namespace pelmo

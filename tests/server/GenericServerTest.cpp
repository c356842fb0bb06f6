/*
 * Drives CGenericServer over real loopback sockets through LineServer, a subclass with a tiny line
 * protocol. The server's threads call the overridden callbacks, which record what they receive
 * under one mutex. Tests send bytes with RawClient, then compare the replies, the recorded calls
 * and the text of RunLog.log. Tests read the records only while holding that mutex, and must
 * release it before expecting further progress, because the callbacks need it too. Limits set
 * through SetConnectionBounds are put in place before the server runs.
 */
#include "client/server/GenericServer.h"

#include "tests/server/RawClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// A line protocol: a request ends with "END\n". "KEEP ..." asks to keep the
// connection, "BIG n" answers n bytes, "SILENT" answers nothing and closes,
// "SLOW" takes half a second to answer.
class LineServer : public CGenericServer {
public:
    int OnClientConnect(const std::string& ip, int port) override {
        std::lock_guard lock(mutex);
        peers.push_back({ip, port});
        return 0;
    }
    // Keeps one entry per call, so a test can tell a single report for a whole response from
    // several partial ones.
    int OnDataSent(size_t byteCount) override {
        std::lock_guard lock(mutex);
        sentCounts.push_back(byteCount);
        return 0;
    }
    // Looks only at the end of the data. "KEEP one END\ntwo END\n" arriving together is therefore
    // one complete request, not two.
    int IsRequestComplete(const std::string& data) override { return data.ends_with("END\n"); }
    // Records the request before acting on it, so a test can see that a request is being handled
    // before its answer exists. Returning 0 leaves the answer empty, and returning 1 goes with
    // filled bytes.
    int ParseRequest(const std::string& request, ServerResponse& answer, int& keepAlive) override {
        std::string& response = answer.bytes;
        {
            // The lock ends with this block, before the sleep for "SLOW". Held longer, it would
            // stop tests from polling the records and keep two slow requests from running side by
            // side.
            std::lock_guard lock(mutex);
            requests.push_back(request);
            threads.insert(std::this_thread::get_id());
        }
        if (request.starts_with("SILENT"))
            return 0;
        if (request.starts_with("SLOW"))
            std::this_thread::sleep_for(500ms);
        // Only ever raises the flag; a request without "KEEP" leaves it as it came in.
        if (request.starts_with("KEEP"))
            keepAlive = 1;
        if (request.starts_with("BIG ")) {
            // stoul stops at the first character that is not a digit, so "1500000 END\n" gives
            // 1500000.
            size_t size = std::stoul(request.substr(4));
            response.resize(size);
            // Each byte depends on its position: offset 0 is 'a', 25 is 'z', 26 is 'a' again. A
            // lost or repeated stretch shifts the letters after it unless its length is a multiple
            // of 26.
            for (size_t i = 0; i < size; ++i)
                response[i] = static_cast<char>('a' + i % 26);
            return 1;
        }
        response = "answer to " + request;
        return 1;
    }

    // Guards the four containers below, which server threads fill while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> peers;
    std::vector<size_t> sentCounts;
    std::vector<std::string> requests;
    // A set, so its size is the number of different threads used, however many requests each one
    // handled.
    std::set<std::thread::id> threads; // that ran ParseRequest
};

class GenericServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.SetLogFolder(temp.Path().string()); }
    // Runs even when an assertion ended the test early, so the server is told to stop before its
    // members and the log folder are destroyed.
    void TearDown() override { server.Shutdown(); }
    // Port 0 lets the system pick a free port, which tests then read with GetPort. The default
    // idle time of 20 seconds is longer than the waits in these tests, so a close seen sooner has
    // another cause. A failed assertion here leaves only this helper, not the calling test.
    void RunServer(unsigned idleMs = 20000) { ASSERT_EQ(server.Run(0, idleMs), 1); }
    std::string Log() const { return ReadWholeFile(temp.Path() / "RunLog.log"); }

    // Declared before the server, so it is destroyed after it and the log folder outlives the
    // server object.
    TempDir temp;
    LineServer server;
};

TEST_F(GenericServerTest, RequestInPiecesIsParsedOnceWhenComplete) {
    RunServer();
    RawClient client(server.GetPort());
    // The end mark "END\n" is itself split over three pieces, so it can only be found in the
    // accumulated data, not in a single piece. The pauses make it likely that the pieces arrive in
    // separate reads.
    for (const char* piece : {"hel", "lo E", "ND", "\n"}) {
        ASSERT_TRUE(client.Send(piece));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(client.ReadUntilClose(), "answer to hello END\n");
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.requests, std::vector<std::string>{"hello END\n"});
}

TEST_F(GenericServerTest, LargeResponseReachesASlowReaderWholeAndIsCountedOnce) {
    RunServer();
    RawClient client(server.GetPort(), 4096);
    ASSERT_TRUE(client.Send("BIG 1500000 END\n"));
    std::this_thread::sleep_for(300ms); // let the server's send block
    std::string received = client.ReadUntilClose();
    // Must stop the test on a short reply, since the loop below relies on the full length.
    ASSERT_EQ(received.size(), 1500000u);
    // 4099 leaves 17 when divided by 26, and the two share no factor, so successive samples go
    // through all 26 letters instead of checking the same one each time.
    for (size_t i = 0; i < received.size(); i += 4099)
        ASSERT_EQ(received[i], static_cast<char>('a' + i % 26)) << i;
    // The client can have the last byte before the server thread has reported the send, so the
    // callback gets a moment to run.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.sentCounts, std::vector<size_t>{1500000});
}

TEST_F(GenericServerTest, KeepAliveServesTheNextRequestFromAnEmptyBuffer) {
    RunServer();
    RawClient client(server.GetPort());
    // The flag stays raised for the later requests.
    for (std::string request : {"KEEP one END\n", "two END\n", "three END\n"}) {
        ASSERT_TRUE(client.Send(request));
        std::string expected = "answer to " + request;
        // The connection stays open, so the read has to end by length; waiting for a close would
        // not return with the answer.
        std::string received = client.ReadExactly(expected.size());
        EXPECT_EQ(received, expected);
    }
    EXPECT_FALSE(client.ClosedWithin(200));
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.requests,
              (std::vector<std::string>{"KEEP one END\n", "two END\n", "three END\n"}));
}

// Whatever the buffer holds besides the request that was answered goes with it.
TEST_F(GenericServerTest, BytesBehindAnsweredRequestAreDropped) {
    RunServer();
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send("KEEP one END\ntwo END\n"));
    // Both lines form one request because only the end of the buffer is tested, so the single
    // answer echoes both.
    std::string expected = "answer to KEEP one END\ntwo END\n";
    EXPECT_EQ(client.ReadExactly(expected.size()), expected);
    EXPECT_EQ(client.ReadUntilClose(200), ""); // and nothing for "two"
}

TEST_F(GenericServerTest, WithoutKeepAliveTheConnectionClosesAfterTheResponse) {
    RunServer();
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send("plain END\n"));
    // Two seconds is far below the idle limit of 20 seconds, so the close has to come from the
    // finished response.
    EXPECT_EQ(client.ReadUntilClose(2000), "answer to plain END\n");
    EXPECT_TRUE(client.ClosedWithin(10));
}

// A thread whose connection ended serves the next one; connections open at
// once still have a thread each, and Shutdown ends the waiting threads too.
TEST_F(GenericServerTest, ConnectionThreadsAreReusedOneThreadPerLiveConnection) {
    RunServer();
    // Each round reads until the close before the next one connects, so no two of these
    // connections are live together.
    for (int i = 0; i < 20; ++i) {
        RawClient client(server.GetPort());
        ASSERT_TRUE(client.Send("plain END\n"));
        ASSERT_EQ(client.ReadUntilClose(2000), "answer to plain END\n");
    }
    {
        // The block releases the lock before the next requests are sent; ParseRequest would
        // otherwise wait for it and no answer would arrive.
        std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.threads.size(), 1u);
    }

    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<RawClient>(server.GetPort()));
        ASSERT_TRUE(open.back()->Send("KEEP END\n"));
        // 19 is the length of "answer to " (10) plus "KEEP END\n" (9).
        ASSERT_EQ(open.back()->ReadExactly(19, 2000), "answer to KEEP END\n");
    }
    {
        std::lock_guard lock(server.mutex);
        // The set still holds the thread from the first part. Three in total means that thread
        // took one of the open connections and only two more were added.
        EXPECT_EQ(server.threads.size(), 3u);
    }
    EXPECT_EQ(server.Shutdown(), 1);
}

TEST_F(GenericServerTest, ParseRequestZeroClosesWithoutAByte) {
    RunServer();
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send("SILENT END\n"));
    EXPECT_EQ(client.ReadUntilClose(), "");
    EXPECT_TRUE(client.ClosedWithin(10));
}

TEST_F(GenericServerTest, HalfClosedPeerStillGetsItsResponse) {
    RunServer();
    RawClient client(server.GetPort(), 4096);
    ASSERT_TRUE(client.Send("BIG 600000 END\n"));
    // The server now reads an end of input while most of the answer is still unsent, and must not
    // take that for a vanished client.
    client.ShutdownWrite(); // nothing more to say, but still reading
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.ReadUntilClose().size(), 600000u);
}

TEST_F(GenericServerTest, IdleConnectionIsClosedSilently) {
    RunServer(200);
    RawClient client(server.GetPort());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ClosedWithin(5000));
    // The bound is below the 200 ms limit because the clock here starts only after connecting,
    // when the server may already be counting.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "RunLog.log")) << Log();
}

TEST_F(GenericServerTest, IdleTimeoutZeroWaitsUntilShutdown) {
    RunServer(0);
    RawClient client(server.GetPort());
    // Zero means no idle limit, not an immediate close.
    EXPECT_FALSE(client.ClosedWithin(400));
    EXPECT_EQ(server.Shutdown(), 1);
    EXPECT_TRUE(client.ClosedWithin(2000));
}

TEST_F(GenericServerTest, ShutdownEndsOpenIdleAndBusyConnections) {
    RunServer();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(std::make_unique<RawClient>(server.GetPort()));
    // The clients cover three states: the first is kept open after an answer, the second has an
    // unfinished request, and the other eight have sent nothing.
    clients[0]->Send("KEEP END\n");
    clients[1]->Send("half a requ");
    RawClient busy(server.GetPort());
    busy.Send("SLOW END\n");
    // True once the slow request is recorded, which happens before its half-second sleep. Shutdown
    // is thus called while that request is normally still being handled.
    auto parsing = [&] {
        std::lock_guard lock(server.mutex);
        return std::find(server.requests.begin(), server.requests.end(), "SLOW END\n") !=
               server.requests.end();
    };
    // Polls for up to 5 seconds (500 times 10 ms), so a loaded machine does not fail the test.
    for (int i = 0; i < 500 && !parsing(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(parsing());
    EXPECT_EQ(server.Shutdown(), 1);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(busy.ReadUntilClose(), "answer to SLOW END\n"); // finished its request first
    for (auto& client : clients)
        EXPECT_TRUE(client->ClosedWithin(2000));
    EXPECT_FALSE(AcceptsConnections(server.GetPort()));
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "RunLog.log")) << Log();
}

TEST_F(GenericServerTest, ShutdownOfAServerThatNeverRanDoesNothing) {
    // Returns 0 when there was nothing to stop, unlike the 1 of a running server, and leaves no
    // log file behind.
    EXPECT_EQ(server.Shutdown(), 0);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "RunLog.log"));
}

TEST_F(GenericServerTest, RunOnARunningServerFails) {
    RunServer();
    EXPECT_EQ(server.Run(0, 1000), 0);
    EXPECT_NE(Log().find(" - _beginthreadex(...) failure, for Launch Thread.\t[Run]\t["),
              std::string::npos)
        << Log();
}

TEST_F(GenericServerTest, TakenPortFailsAtOnceWithTheLogLines) {
    // This socket occupies a port for the whole test. It binds to port 0 and getsockname then
    // tells which port the system chose.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(holder, 1);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Run(ntohs(address.sin_port), 1000), 0);
    // The log line names a timeout of 30000, yet Run has to return as soon as the bind has failed
    // rather than wait that long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // 98 is Linux's EADDRINUSE, the error for an address already in use.
    EXPECT_NE(Log().find(" - bind(...) failure.\t[AcceptThread]\t[98]\n"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find(" - Unable to get response from Accept Thread withing specified "
                         "Timeout ->.\t[Run]\t[30000]\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(server.Shutdown(), 0);
    close(holder);
}

TEST_F(GenericServerTest, OversizedRequestIsDroppedAndLogged) {
    RunServer();
    RawClient client(server.GetPort());
    std::string chunk(64 * 1024, 'x');
    // Offers up to 1.25 MiB (20 times 64 KiB) that never contains an end mark. The loop stops
    // early once a send fails because the server has closed.
    for (int i = 0; i < 20 && client.Send(chunk); ++i) {
    }
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_NE(Log().find("Request too large, connection closed.\t[ClientThread]\t["),
              std::string::npos)
        << Log();
    std::lock_guard lock(server.mutex);
    EXPECT_TRUE(server.requests.empty());
}

// The limit is exact whatever the pieces: 64 KiB with the request's end is
// answered, one byte more is not, even when that byte completes it.
TEST_F(GenericServerTest, RequestLimitHoldsToTheByte) {
    RunServer();
    const size_t limit = ConnectionBounds{}.maxRequestBytes;
    struct Case {
        size_t size;
        size_t piece;
        bool answered;
    } cases[] = {
        {limit, limit, true},     {limit, 1000, true},   {limit + 1, limit + 1, false},
        {limit + 1, 1000, false}, {66000, 66000, false}, {131072, 131072, false},
    };
    for (const Case& c : cases) {
        // The end mark takes 4 bytes, so the request is exactly c.size bytes long.
        std::string request = std::string(c.size - 4, 'x') + "END\n";
        RawClient client(server.GetPort());
        // substr shortens the last piece: 65537 bytes in pieces of 1000 make 65 full sends and one
        // of 537. Send results are ignored because the server may close midway through an
        // oversized request.
        for (size_t at = 0; at < request.size(); at += c.piece)
            client.Send(request.substr(at, c.piece));
        std::string answer = client.ReadUntilClose();
        EXPECT_EQ(answer == "answer to " + request, c.answered)
            << c.size << " in pieces of " << c.piece << ": " << answer.size() << " bytes";
        // An unanswered request must get no bytes at all, not merely a different answer.
        if (!c.answered) {
            EXPECT_TRUE(answer.empty()) << c.size;
        }
    }
}

TEST_F(GenericServerTest, ConnectCallbackGetsThePeerAddressAndPortAsDelivered) {
    RunServer();
    // Uses a plain socket because the test needs the client's own port, which getsockname reads
    // from the descriptor.
    int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.GetPort()));
    ASSERT_EQ(connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&local), &length);
    std::this_thread::sleep_for(100ms);
    close(socketFd);
    std::lock_guard lock(server.mutex);
    ASSERT_EQ(server.peers.size(), 1u);
    EXPECT_EQ(server.peers[0].first, "127.0.0.1");
    // sin_port is in network byte order and is compared without conversion. On a little-endian
    // machine, port 50000 (0xC350) is expected as 20675 (0x50C3).
    EXPECT_EQ(server.peers[0].second, local.sin_port);
}

TEST_F(GenericServerTest, ManyConnectionsAtOnce) {
    RunServer();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 64; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // request carries its own number, so an answer sent to the wrong connection is not counted
        // as good.
        threads.emplace_back([&, i] {
            RawClient client(server.GetPort());
            std::string request = "r" + std::to_string(i) + " END\n";
            client.Send(request);
            if (client.ReadUntilClose() == "answer to " + request)
                ++good;
        });
    }
    // All threads must end before the total is read and before the locals they refer to go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 64);
}

// Connects as the user nobody, sends a request and prints how many bytes
// came back before the server closed.
constexpr const char* kOtherUserClient = R"(
import socket, sys
got = 0
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.settimeout(5)
    s.sendall(b"KEEP hello END\n")
    while True:
        piece = s.recv(4096)
        if not piece:
            break
        got += len(piece)
except OSError:
    pass
print(got, flush=True)
)";

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching resumes one character after the start of a match, so overlapping matches count:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The refused connections come while a connection thread waits, parked, to
// accept the next one itself.
TEST_F(GenericServerTest, AnotherUsersConnectionsGetNoByteAndOneLogLine) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    RunServer();
    auto ownRequest = [&] {
        RawClient own(server.GetPort());
        ASSERT_TRUE(own.Send("mine END\n"));
        EXPECT_EQ(own.ReadUntilClose(), "answer to mine END\n");
    };
    // Served first so that a connection thread already exists and is waiting when the other user's
    // connections arrive.
    ownRequest();
    for (int i = 0; i < 3; ++i) {
        // setpriv changes the user and group to 65534 and drops the extra groups before Python
        // connects, so the socket belongs to that user.
        ChildProcess client({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/python3", "-c", kOtherUserClient,
                             std::to_string(server.GetPort())},
                            {.captureOutput = true});
        // An accepted request would have brought 25 bytes back. The script prints its count even
        // after a socket error, and its own 5-second timeout ends before this 10-second wait.
        EXPECT_EQ(client.ReadLine(10s), "0");
    }
    ownRequest();
    {
        std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.requests, std::vector<std::string>(2, "mine END\n"));
        EXPECT_EQ(server.peers.size(), 2u); // the refused ones never reached the callback
        EXPECT_EQ(server.threads.size(), 1u);
    }
    EXPECT_EQ(CountOf(Log(), " - Connection of another user refused.\t[AcceptThread]\t[65534]\n"),
              1u)
        << Log();
}

// Kept connections answered in turn, so that each is older than the next.
std::vector<std::unique_ptr<RawClient>> KeptConnections(int port, int count) {
    std::vector<std::unique_ptr<RawClient>> kept;
    for (int i = 0; i < count; ++i) {
        kept.push_back(std::make_unique<RawClient>(port));
        std::string request = "KEEP " + std::to_string(i) + " END\n";
        kept.back()->Send(request);
        // Waiting for the whole answer makes this connection idle before the next one opens; the
        // pause after it keeps their idle times clearly apart.
        kept.back()->ReadExactly(("answer to " + request).size());
        std::this_thread::sleep_for(20ms);
    }
    return kept;
}

TEST_F(GenericServerTest, AtTheCapTheOldestIdleKeptConnectionGivesWayFirst) {
    // Three kept connections and the unfinished one fill the cap of 4, so each further connection
    // needs a place freed. Bounds not named here keep their defaults.
    server.SetConnectionBounds({.maxConnections = 4});
    RunServer();
    auto kept = KeptConnections(server.GetPort(), 3);
    RawClient unfinished(server.GetPort());
    ASSERT_TRUE(unfinished.Send("half a requ"));
    std::this_thread::sleep_for(100ms);

    // Each newcomer, kept too, takes the place of the oldest kept one; the
    // unfinished request waits behind all kept ones.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    // In the first round newcomers[0] replaces kept[0], in the second newcomers[1] replaces
    // kept[1], and so on, so the total stays at the cap.
    for (size_t evicted = 0; evicted < 3; ++evicted) {
        newcomers.push_back(std::make_unique<RawClient>(server.GetPort()));
        ASSERT_TRUE(newcomers.back()->Send("KEEP new END\n"));
        const std::string answer = "answer to KEEP new END\n";
        EXPECT_EQ(newcomers.back()->ReadExactly(answer.size()), answer) << evicted;
        EXPECT_TRUE(kept[evicted]->ClosedWithin(2000)) << evicted;
        for (size_t later = evicted + 1; later < kept.size(); ++later)
            EXPECT_FALSE(kept[later]->ClosedWithin(0)) << evicted << " " << later;
        EXPECT_FALSE(unfinished.ClosedWithin(0)) << evicted;
    }
    // With only newcomers kept, the oldest newcomer goes before the unfinished one.
    RawClient last(server.GetPort());
    ASSERT_TRUE(last.Send("last END\n"));
    EXPECT_EQ(last.ReadUntilClose(), "answer to last END\n");
    EXPECT_TRUE(newcomers[0]->ClosedWithin(2000));
    EXPECT_FALSE(unfinished.ClosedWithin(0));
}

TEST_F(GenericServerTest, AtTheCapWithEveryConnectionAnsweringTheNewOneWaits) {
    server.SetConnectionBounds({.maxConnections = 2});
    RunServer();
    RawClient first(server.GetPort()), second(server.GetPort());
    ASSERT_TRUE(first.Send("SLOW END\n"));
    ASSERT_TRUE(second.Send("SLOW END\n"));
    auto parsed = [&] {
        std::lock_guard lock(server.mutex);
        return server.requests.size();
    };
    // Waits until both slow requests are in their handlers, so that neither of the two connections
    // can be given up for the third.
    for (int i = 0; i < 200 && parsed() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parsed(), 2u);
    RawClient third(server.GetPort());
    ASSERT_TRUE(third.Send("third END\n"));
    // 200 ms is shorter than the half second each slow answer takes, so both places are still
    // taken at the check below.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(parsed(), 2u); // not yet taken in
    EXPECT_EQ(third.ReadUntilClose(), "answer to third END\n");
    EXPECT_EQ(first.ReadUntilClose(), "answer to SLOW END\n");
    EXPECT_EQ(second.ReadUntilClose(), "answer to SLOW END\n");
    EXPECT_NE(Log().find(" - Every connection is busy, new connections wait.\t[AddClient]\t[2]\n"),
              std::string::npos)
        << Log();
}

// The idle time before a request is the idle timeout's; from its first byte
// the whole header has its own deadline, however the bytes trickle.
TEST_F(GenericServerTest, AHeaderThatTricklesIsClosedAtItsDeadline) {
    server.SetConnectionBounds({.headerDeadline = 400ms});
    RunServer(20000);
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.Send("KEEP one END\n"));
    const std::string answer = "answer to KEEP one END\n";
    EXPECT_EQ(client.ReadExactly(answer.size()), answer);
    // The wait of 600 ms is past the 400 ms header deadline, so a deadline that also ran between
    // requests would have closed the connection here.
    EXPECT_FALSE(client.ClosedWithin(600)); // idle longer than the deadline: kept
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 && client.Send("x"); ++i) {
        // The wait for a close also spaces the bytes about 50 ms apart, well within the deadline.
        if (client.ClosedWithin(50))
            break;
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(client.ClosedWithin(0));
    EXPECT_GE(took, 350ms);
    // If each byte restarted the deadline, the 100 bytes would go on for about 5 seconds and this
    // bound would fail.
    EXPECT_LT(took, 3s);
    EXPECT_NE(Log().find(" - Request header not complete in time, connection "
                         "closed.\t[ClientThread]\t[400]\n"),
              std::string::npos)
        << Log();
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.requests, std::vector<std::string>{"KEEP one END\n"});
}

} // namespace
} // namespace pelmo

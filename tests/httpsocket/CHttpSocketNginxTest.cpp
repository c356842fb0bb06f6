/*
 * Drives CHttpSocket against a real nginx on the loopback address. The fixture starts a server for
 * each test, fills it with small known files and offers helpers that send a request and collect
 * the body. The tests then follow the usual order of Socket, Connect, FormatRequestHeader,
 * SendRequest, a look at the response header, and Receive for the body. Later ones cover what ends
 * a connection, reuse of an object, and copies that share one connection.
 */
#include "common/net/CHttpSocket.h"
#include "tests/httpsocket/NginxServer.h"
#include "tests/support/RecordingMessageBox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace pelmo {
namespace {

// Letters repeat every 26 bytes, so a slice shows where it was taken from: offset 100 gives 100 %
// 26 = 22, the letter 'W', not 'A'.
std::string Pattern(size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>('A' + i % 26);
    return bytes;
}

class HttpSocketNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // a server.
        ASSERT_TRUE(m_server.Running()) << "nginx did not start";
        m_server.AddFile("hello.txt", "Hello, pelmo!\n");
        m_server.AddFile("data.bin", Pattern(1000));
        // Same bytes as above, but the server closes the connection after files under close/,
        // which gives Receive a real end to find.
        m_server.AddFile("close/data.bin", Pattern(1000));
    }

    // Socket, Connect, FormatRequestHeader and SendRequest for one path.
    void Request(CHttpSocket& http, const std::string& path, long rangeStart = 0,
                 long rangeEnd = 0) {
        // Connect needs the socket made here, and SendRequest without arguments sends the header
        // stored by the call before it. A fatal check leaves only this helper; the calling test
        // carries on.
        ASSERT_EQ(http.Socket(), 1);
        ASSERT_EQ(http.Connect("127.0.0.1", m_server.Port()), 1);
        long length = 0;
        ASSERT_NE(http.FormatRequestHeader("127.0.0.1", path.c_str(), length, nullptr, nullptr,
                                           rangeStart, rangeEnd),
                  nullptr);
        ASSERT_EQ(http.SendRequest(), 1);
    }

    // Exactly count body bytes, however the server splits them.
    static std::string ReceiveBytes(CHttpSocket& http, size_t count) {
        std::string body;
        char buffer[97];
        while (body.size() < count) {
            // Never asks for more than is still missing. For 100 bytes it asks for 97 and then for
            // at most 3, so bytes after the body stay unread and a kept-alive connection is not
            // waited on needlessly.
            long want = static_cast<long>(std::min(sizeof buffer, count - body.size()));
            long got = http.Receive(buffer, want);
            // An end or an error gives back what has arrived so far, and the caller's comparison
            // shows the shortage.
            if (got <= 0)
                break;
            body.append(buffer, static_cast<size_t>(got));
        }
        return body;
    }

    std::string Field(CHttpSocket& http, const char* name) {
        char value[256];
        int length = http.GetField(name, value, sizeof value);
        // A missing field gets a visible marker, which keeps it apart from a field with an empty
        // value.
        return length < 0 ? "<none>" : std::string(value);
    }

    NginxServer m_server;
    RecordingMessageBox m_messages;
};

TEST_F(HttpSocketNginxTest, ReadsStatusFieldsAndBody) {
    CHttpSocket http(m_messages);
    Request(http, "/hello.txt");
    EXPECT_EQ(http.GetServerState(), 200);
    EXPECT_STREQ(http.AddressText(), "127.0.0.1");
    EXPECT_EQ(http.Port(), m_server.Port());

    char value[16];
    // The result is the length of the value's text, 2 for "14", and not the number it spells.
    EXPECT_EQ(http.GetField("Content-Length", value, sizeof value), 2);
    EXPECT_STREQ(value, "14");
    EXPECT_EQ(Field(http, "Server").rfind("nginx/", 0), 0u)
        << "value after the colon and one space";
    EXPECT_EQ(Field(http, "X-Not-There"), "<none>");

    int headerLength = 0;
    std::string header = http.GetResponseHeader(headerLength);
    EXPECT_EQ(static_cast<size_t>(headerLength), header.size());
    EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The header text includes the blank line that ends it.
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");

    EXPECT_EQ(ReceiveBytes(http, 14), "Hello, pelmo!\n") << "the body stays in the socket";
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(HttpSocketNginxTest, MissingFileGives404) {
    CHttpSocket http(m_messages);
    Request(http, "/missing.txt");
    EXPECT_EQ(http.GetServerState(), 404);
}

// state and contentRange are what the server should answer; offset and size mark the slice of the
// 1000-byte file expected as body.
struct RangeCase {
    const char* name;
    long start;
    long end;
    int state;
    const char* contentRange;
    size_t offset;
    size_t size;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds a parameter to the nginx fixture, so the range cases can use its server and helpers.
class HttpSocketNginxRangeTest : public HttpSocketNginxTest,
                                 public ::testing::WithParamInterface<RangeCase> {};

TEST_P(HttpSocketNginxRangeTest, AnswersTheRange) {
    const RangeCase& c = GetParam();
    CHttpSocket http(m_messages);
    Request(http, "/data.bin", c.start, c.end);
    EXPECT_EQ(http.GetServerState(), c.state);
    EXPECT_EQ(Field(http, "Content-Range"), c.contentRange);
    EXPECT_EQ(Field(http, "Content-Length"), std::to_string(c.size));
    EXPECT_EQ(ReceiveBytes(http, c.size), Pattern(1000).substr(c.offset, c.size));
}

// Both ends count, so 100 to 199 is 199 - 100 + 1 = 100 bytes. An end of 0 means the rest of the
// file, 1000 - 100 = 900 bytes. A start of 0 sends no Range line, so the server answers 200 with
// all 1000 bytes and no Content-Range.
INSTANTIATE_TEST_SUITE_P(
    Ranges, HttpSocketNginxRangeTest,
    ::testing::Values(RangeCase{"From100To199", 100, 199, 206, "bytes 100-199/1000", 100, 100},
                      RangeCase{"From100To0", 100, 0, 206, "bytes 100-999/1000", 100, 900},
                      RangeCase{"From0To199", 0, 199, 200, "<none>", 0, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpSocketNginxTest, ReceivesUntilTheServerCloses) {
    CHttpSocket http(m_messages);
    Request(http, "/close/data.bin");
    EXPECT_EQ(http.GetServerState(), 200);
    std::string body;
    char buffer[333];
    long got;
    while ((got = http.Receive(buffer, sizeof buffer)) > 0)
        body.append(buffer, static_cast<size_t>(got));
    // Zero marks an orderly end by the server; a negative result would mean an error or a timeout.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(body, Pattern(1000));
    EXPECT_FALSE(http.IsConnected()) << "the end closes the socket";
    EXPECT_EQ(http.Receive(buffer, sizeof buffer), 0);
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(HttpSocketNginxTest, ReceiveTimeOutEndsAKeptAliveConnection) {
    CHttpSocket http(m_messages);
    Request(http, "/hello.txt");
    // The server keeps this connection open after the body, so without a limit the last Receive
    // would wait for as long as the server does.
    ASSERT_EQ(http.SetTimeout(200, 0), 1);
    // No getter has run yet, but these 14 bytes must complete the response: if header or body
    // bytes were left over, the next Receive would return data instead of failing.
    EXPECT_EQ(ReceiveBytes(http, 14).size(), 14u);
    char buffer[16];
    EXPECT_LT(http.Receive(buffer, sizeof buffer), 0);
    // A timeout closes the connection for good, so the caller has to connect again and cannot
    // simply retry.
    EXPECT_FALSE(http.IsConnected());
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(HttpSocketNginxTest, ReadsTheHeaderLineByLineAndStartsAgain) {
    CHttpSocket http(m_messages);
    Request(http, "/hello.txt");
    int headerLength = 0;
    std::string header = http.GetResponseHeader(headerLength);

    char line[256];
    std::string joined;
    std::vector<std::string> lines;
    int got;
    // -1 marks the end of the header. The blank line is handed out before it as a line of 2 bytes.
    while ((got = http.GetResponseLine(line, sizeof line)) != -1) {
        lines.emplace_back(line, static_cast<size_t>(got));
        joined += lines.back();
    }
    EXPECT_EQ(joined, header);
    // Guards the access to the first and last line below. A status line, one field and the blank
    // line make three.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(lines.back(), "\r\n");
    for (const auto& each : lines)
        EXPECT_EQ(each.back(), '\n');

    got = http.GetResponseLine(line, sizeof line);
    EXPECT_EQ(std::string(line, static_cast<size_t>(got)), lines.front()) << "restarts after -1";

    // A buffer shorter than the line takes the line in pieces.
    while (http.GetResponseLine(line, sizeof line) != -1) {
    }
    // The loop above ran to -1, so reading starts at the first line again. All 4 bytes of the
    // buffer hold text, with no room kept for a zero, and the next call goes on where this one
    // stopped.
    got = http.GetResponseLine(line, 4);
    EXPECT_EQ(std::string(line, static_cast<size_t>(got)), "HTTP");
    got = http.GetResponseLine(line, 4);
    EXPECT_EQ(std::string(line, static_cast<size_t>(got)), "/1.1");
}

TEST_F(HttpSocketNginxTest, ConnectOnAConnectedObjectNeedsANewSocket) {
    CHttpSocket http(m_messages);
    ASSERT_EQ(http.Socket(), 1);
    ASSERT_EQ(http.Connect("127.0.0.1", m_server.Port()), 1);
    EXPECT_EQ(http.Socket(), 0) << "no new socket while connected";
    EXPECT_TRUE(m_messages.Messages().empty());

    // A second Connect does not just fail: it reports the failure and gives up the working
    // connection. That is why Socket succeeds again afterwards.
    EXPECT_EQ(http.Connect("127.0.0.1", m_server.Port()), 0);
    EXPECT_FALSE(http.IsConnected());
    ASSERT_EQ(m_messages.Messages().size(), 1u);
    EXPECT_EQ(m_messages.Messages()[0].text, "connect()函数执行失败!");
    EXPECT_EQ(m_messages.Messages()[0].caption, "错误");

    ASSERT_EQ(http.Socket(), 1);
    EXPECT_EQ(http.Connect("localhost", m_server.Port()), 1);
    // The object keeps the numeric address that the name resolved to.
    EXPECT_STREQ(http.AddressText(), "127.0.0.1");
    long length = 0;
    http.FormatRequestHeader("localhost", "/hello.txt", length);
    ASSERT_EQ(http.SendRequest(), 1);
    EXPECT_EQ(http.GetServerState(), 200);
}

TEST_F(HttpSocketNginxTest, ReadsOnlyTheFirstResponseHeaderInItsLife) {
    CHttpSocket http(m_messages);
    Request(http, "/missing.txt");
    ASSERT_EQ(http.GetServerState(), 404);
    long length = 0;
    http.FormatRequestHeader("127.0.0.1", "/hello.txt", length);
    EXPECT_EQ(http.SendRequest(), 1);
    // The header of the first response stays in force, so this is still the old 404 although a
    // second request went out.
    EXPECT_EQ(http.GetServerState(), 404);

    // The second response arrives as body, after the first one's body.
    char buffer[2048];
    std::string rest;
    // The connection stays open, so the timeout is what ends the loop below.
    http.SetTimeout(300, 0);
    long got;
    while ((got = http.Receive(buffer, sizeof buffer)) > 0)
        rest.append(buffer, static_cast<size_t>(got));
    // The body of the 404 page comes first, so the second response is searched for rather than
    // expected at the start.
    EXPECT_NE(rest.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(rest.find("Hello, pelmo!\n"), std::string::npos);
}

TEST_F(HttpSocketNginxTest, DestroyingACopyKeepsTheConnectionForTheOriginal) {
    CHttpSocket http(m_messages);
    Request(http, "/hello.txt");
    {
        CHttpSocket copy(http);
        EXPECT_TRUE(copy.IsConnected());
        EXPECT_EQ(copy.GetServerState(), 200);
    }
    CHttpSocket assigned(m_messages);
    assigned = http;
    // The header can leave the connection only once, so this state is not the result of a second
    // read from the server.
    EXPECT_EQ(assigned.GetServerState(), 200);
    EXPECT_EQ(ReceiveBytes(assigned, 7), "Hello, ") << "the copy reads the same connection";
    // Both objects draw on one stream: what one has read is gone for the other, and the 14 bytes
    // come out as two halves of 7.
    EXPECT_EQ(ReceiveBytes(http, 7), "pelmo!\n");
}

TEST_F(HttpSocketNginxTest, ClosingThroughACopyNeverClosesAReusedDescriptor) {
    // Declared outside the block so that it can be checked after both socket objects are
    // destroyed.
    int reused = -1;
    {
        CHttpSocket http(m_messages);
        Request(http, "/hello.txt");
        CHttpSocket copy(http);
        ASSERT_EQ(copy.CloseSocket(), 1);
        // The freed descriptor number goes to the next file the process opens.
        reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The system gives out the lowest free number, which is normally the one just closed. A
        // stale copy of that number in http would now refer to this file.
        ASSERT_GE(reused, 0);

        char buffer[16];
        EXPECT_LT(http.Receive(buffer, sizeof buffer), 0) << "the shared connection is gone";
        EXPECT_FALSE(http.IsConnected());
        EXPECT_EQ(http.CloseSocket(), 1);
    }
    // F_GETFD returns -1 for a closed descriptor, so getting the flag back shows that neither the
    // second CloseSocket nor a destructor closed the file.
    EXPECT_EQ(::fcntl(reused, F_GETFD), FD_CLOEXEC) << "the unrelated file is still open";
    ::close(reused);
    EXPECT_TRUE(m_messages.Messages().empty());
}

} // namespace
} // namespace pelmo

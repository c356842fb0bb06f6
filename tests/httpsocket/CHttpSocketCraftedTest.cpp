#include "common/net/CHttpSocket.h"
#include "tests/httpsocket/CraftedServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RecordingMessageBox.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>

namespace pelmo {
namespace {

// Makes a socket and connects it to the peer.
void ConnectTo(CHttpSocket& http, const CraftedServer& server) {
    ASSERT_TRUE(server.Running()) << "the Python peer did not start";
    ASSERT_EQ(http.Socket(), 1);
    ASSERT_EQ(http.Connect("127.0.0.1", server.Port()), 1);
}

// Connects to the peer and sends a small GET.
void SendGet(CHttpSocket& http, const CraftedServer& server) {
    ASSERT_NO_FATAL_FAILURE(ConnectTo(http, server));
    long length = 0;
    ASSERT_NE(http.FormatRequestHeader("127.0.0.1", "/x", length), nullptr);
    ASSERT_EQ(http.SendRequest(), 1);
}

std::string ReceiveAll(CHttpSocket& http) {
    std::string body;
    char buffer[200];
    long got;
    while ((got = http.Receive(buffer, sizeof buffer)) > 0)
        body.append(buffer, static_cast<size_t>(got));
    return body;
}

// Every header line walked with GetResponseLine, joined.
std::string JoinedLines(CHttpSocket& http, std::string* lastLine) {
    std::string joined;
    char line[300];
    int got;
    while ((got = http.GetResponseLine(line, sizeof line)) != -1) {
        *lastLine = std::string(line, static_cast<size_t>(got));
        joined += *lastLine;
    }
    return joined;
}

struct FullHeaderCase {
    const char* name;
    std::string response;
    int fieldResult; // GetField("X-Long") result
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const FullHeaderCase& c, std::ostream* out) {
    *out << c.name;
}

std::string OversizedResponse() {
    return "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Long: " + std::string(1100, 'a') +
           "\r\n\r\nBODY";
}

// A header of exactly 1024 bytes, blank line included.
std::string ExactResponse() {
    std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Long: ";
    std::string filler(1024 - start.size() - 4, 'b');
    return start + filler + "\r\n\r\nBODY";
}

class HttpSocketFullHeaderTest : public ::testing::TestWithParam<FullHeaderCase> {};

TEST_P(HttpSocketFullHeaderTest, StopsAt1024BytesAndLeavesTheRestAsBody) {
    const FullHeaderCase& c = GetParam();
    CraftedServer server(c.response);
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    SendGet(http, server);

    int length = 0;
    const char* header = http.GetResponseHeader(length);
    EXPECT_EQ(length, 1024);
    EXPECT_EQ(std::strlen(header), 1024u) << "a full header is still zero-terminated";
    EXPECT_EQ(std::string(header, 1024), c.response.substr(0, 1024));

    EXPECT_EQ(http.GetServerState(), 200);
    char value[2000];
    EXPECT_EQ(http.GetField("Content-Length", value, sizeof value), 2);
    EXPECT_STREQ(value, "42");
    EXPECT_EQ(http.GetField("X-Long", value, sizeof value), c.fieldResult);
    if (c.fieldResult < 0) {
        EXPECT_STREQ(value, "") << "a value cut by the end of the header is empty";
    }

    std::string lastLine;
    EXPECT_EQ(JoinedLines(http, &lastLine), std::string(header, 1024));
    EXPECT_EQ(lastLine.back(), c.fieldResult < 0 ? 'a' : '\n');

    EXPECT_EQ(ReceiveAll(http), c.response.substr(1024));
    EXPECT_TRUE(messages.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, HttpSocketFullHeaderTest,
                         ::testing::Values(FullHeaderCase{"LongerThan1024", OversizedResponse(),
                                                          -1},
                                           FullHeaderCase{"Exactly1024", ExactResponse(), 975}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSocketFields, ValuesAreCutToTheCallersBuffer) {
    CraftedServer server("HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Token: 0123456789\r\n"
                         "Empty: \r\n\r\n");
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    SendGet(http, server);

    char value[16];
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(http.GetField("X-Token", value, 5), 4);
    EXPECT_STREQ(value, "0123");
    EXPECT_EQ(value[5], '#') << "nothing written past the given size";
    EXPECT_EQ(http.GetField("X-Token", value, 1), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(http.GetField("X-Token", value, sizeof value), 10);
    EXPECT_STREQ(value, "0123456789");
    EXPECT_EQ(http.GetField("Length", value, sizeof value), 2) << "the name may occur anywhere";
    EXPECT_EQ(http.GetField("Empty", value, sizeof value), 0);
    EXPECT_EQ(http.GetField("content-length", value, sizeof value), -1) << "case-sensitive";
    EXPECT_EQ(http.GetField("X-Token", value, 0), -1);
    EXPECT_EQ(http.GetField("X-Token", nullptr, 10), -1);
    EXPECT_EQ(http.GetField(nullptr, value, sizeof value), -1);
}

struct StateCase {
    const char* name;
    const char* statusLine;
    int state;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpSocketStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(HttpSocketStateTest, ReadsTheThreeDigitCode) {
    CraftedServer server(std::string(GetParam().statusLine) + "\r\nServer: crafted\r\n\r\n");
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    SendGet(http, server);
    EXPECT_EQ(http.GetServerState(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(StatusLines, HttpSocketStateTest,
                         ::testing::Values(StateCase{"Http10NotFound", "HTTP/1.0 404 Not Found",
                                                     404},
                                           StateCase{"Found", "HTTP/1.1 302 Found", 302},
                                           StateCase{"NotDigits", "HTTP/1.1 2x0 OK", -1},
                                           StateCase{"TooShort", "HTTP/1.1", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSocketEarlyEnd, PeerClosingBeforeOrInsideTheHeaderEndsTheRead) {
    struct Case {
        std::string response;
        CraftedServer::Mode mode;
    };
    for (const Case& c : {Case{"", CraftedServer::Mode::Silent},
                          Case{"HTTP/1.1 200 OK\r\nContent-", CraftedServer::Mode::Respond}}) {
        CraftedServer server(c.response, c.mode);
        RecordingMessageBox messages;
        CHttpSocket http(messages);
        SendGet(http, server);
        int length = -1;
        EXPECT_EQ(std::string(http.GetResponseHeader(length)), c.response);
        EXPECT_EQ(length, static_cast<int>(c.response.size()));
        EXPECT_EQ(http.GetServerState(), c.response.empty() ? -1 : 200);
        char buffer[64];
        EXPECT_EQ(http.GetField("Content-", buffer, sizeof buffer), -1);
        EXPECT_EQ(http.Receive(buffer, sizeof buffer), 0);
        EXPECT_FALSE(http.IsConnected());
        EXPECT_TRUE(messages.Messages().empty());
    }
}

TEST(HttpSocketRequests, SendsExactlyTheBytesAsked) {
    const std::string own = "GET /own HTTP/1.1\r\nHost:o\r\n\r\n";
    struct Case {
        const char* name;
        std::string header; // empty: the stored header
        long length;
        std::string expected;
    };
    for (const Case& c :
         {Case{"stored", "", 0, ""}, Case{"own, length 0", own, 0, own},
          Case{"own, shorter length", own + "TRAILING", static_cast<long>(own.size()), own}}) {
        SCOPED_TRACE(c.name);
        CraftedServer server("HTTP/1.1 204 No Content\r\n\r\n");
        RecordingMessageBox messages;
        CHttpSocket http(messages);
        ASSERT_NO_FATAL_FAILURE(ConnectTo(http, server));
        long length = 0;
        std::string stored =
            http.FormatRequestHeader("127.0.0.1", "/x", length, "k=v", "http://r/");
        ASSERT_EQ(http.SendRequest(c.header.empty() ? nullptr : c.header.c_str(), c.length), 1);
        EXPECT_EQ(http.GetServerState(), 204);
        EXPECT_EQ(server.Recorded(), c.expected.empty() ? stored : c.expected);
    }
}

TEST(HttpSocketRequests, NothingToSendFailsWithoutTouchingTheSocket) {
    CraftedServer server("HTTP/1.1 204 No Content\r\n\r\n");
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    ASSERT_NO_FATAL_FAILURE(ConnectTo(http, server));
    EXPECT_EQ(http.SendRequest(), 0) << "no header was formatted";
    EXPECT_EQ(http.SendRequest("GET / HTTP/1.1\r\n\r\n", -4), 0);
    EXPECT_EQ(http.GetServerState(), -1);
    EXPECT_TRUE(http.IsConnected());
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(HttpSocketSendFailures, SendToAResetConnectionFailsWithoutSigpipe) {
    CraftedServer server("", CraftedServer::Mode::Reset);
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    ASSERT_NO_FATAL_FAILURE(ConnectTo(http, server));
    long length = 0;
    http.FormatRequestHeader("127.0.0.1", "/x", length);
    // The reset arrives shortly after the accept (later on a loaded machine);
    // a send after it fails.
    int result = 1;
    for (int attempt = 0; attempt < 500 && result == 1; ++attempt) {
        result = http.SendRequest();
        if (result == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"send()函数执行失败!"});
    EXPECT_EQ(messages.Messages()[0].caption, "错误");
}

TEST(HttpSocketConnectFailures, ShowTheirMessages) {
    struct Case {
        const char* host;
        int port;
        const char* message;
    };
    int closedPort = FindFreeLoopbackPort();
    for (const Case& c : {Case{"", 80, "gethostbyname()函数执行失败!"},
                          Case{"127.0.0.1", closedPort, "connect()函数执行失败!"},
                          Case{"127.0.0.1", 70000, "connect()函数执行失败!"},
                          Case{"127.0.0.1", -1, "connect()函数执行失败!"}}) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        RecordingMessageBox messages;
        CHttpSocket http(messages);
        ASSERT_EQ(http.Socket(), 1);
        EXPECT_EQ(http.Connect(c.host, c.port), 0);
        EXPECT_FALSE(http.IsConnected());
        EXPECT_EQ(http.Port(), c.port);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0].text, c.message);
        EXPECT_EQ(messages.Messages()[0].caption, "错误");
    }
}

} // namespace
} // namespace pelmo

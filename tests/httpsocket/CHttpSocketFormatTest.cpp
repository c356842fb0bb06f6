/*
 * Pins down the exact bytes CHttpSocket puts into a request header, and what the object returns
 * and reports when there is no connection. A table of cases feeds one parameterised test, and
 * separate tests cover the size limit, refused arguments and copying the stored header out. The
 * remaining tests need no server and check return values together with the messages a
 * RecordingMessageBox has collected. Each test builds its own box and socket object, because a
 * formatted header stays stored in the object between calls.
 */
#include "common/net/CHttpSocket.h"
#include "tests/support/DeadAddress.h"
#include "tests/support/RecordingMessageBox.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/resource.h>

namespace pelmo {
namespace {

// These lines come after Host and the optional Referer, and before the optional cookie and range
// lines. The expected texts are compared whole, so a changed space or order breaks the table's
// cases.
constexpr const char* kCommonLines =
    "Accept:*/*\r\n"
    "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Connection:Keep-Alive\r\n";

// One row of the table: the inputs for FormatRequestHeader and the full text it must return. A
// null cookie or referrer means that its line is left out.
struct FormatCase {
    const char* name;
    const char* cookie;
    const char* referrer;
    // A range line appears only for a start above zero. The end is written only if it is greater
    // than the start: 100 and 199 give bytes=100-199, while 100 and 100, or 100 and 0, give the
    // open form bytes=100-.
    long rangeStart;
    long rangeEnd;
    std::string expected;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpSocketFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(HttpSocketFormatTest, BuildsTheExactLines) {
    const FormatCase& c = GetParam();
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    // Starts at a value no header can have, so a call that forgets to set it is noticed.
    long length = -1;
    const char* header = http.FormatRequestHeader("h", "/a", length, c.cookie, c.referrer,
                                                  c.rangeStart, c.rangeEnd, 7);
    // Must stop the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(std::string(header), c.expected);
    // The reported length leaves out the terminating zero.
    EXPECT_EQ(length, static_cast<long>(c.expected.size()));
    EXPECT_TRUE(messages.Messages().empty());
}

// The lambda turns each case name into part of the test name, so names must be unique and hold
// only letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpSocketFormatTest,
    ::testing::Values(
        FormatCase{"Plain", nullptr, nullptr, 0, 0,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines + "\r\n"},
        FormatCase{"RangeFromOnly", nullptr, nullptr, 100, 0,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines +
                       "Range: bytes=100-\r\n\r\n"},
        FormatCase{"RangeBothEnds", nullptr, nullptr, 100, 199,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines +
                       "Range: bytes=100-199\r\n\r\n"},
        FormatCase{"RangeEndEqualToStart", nullptr, nullptr, 100, 100,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines +
                       "Range: bytes=100-\r\n\r\n"},
        FormatCase{"NoRangeFromZero", nullptr, nullptr, 0, 500,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines + "\r\n"},
        FormatCase{"NoRangeFromNegative", nullptr, nullptr, -5, 500,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\n") + kCommonLines + "\r\n"},
        FormatCase{"RefererAndCookie", "sid=1", "http://r/x", 0, 0,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\nReferer:http://r/x\r\n") +
                       kCommonLines + "Set Cookie:0sid=1\r\n\r\n"},
        FormatCase{"EverythingAtOnce", "c", "r", 7, 9,
                   std::string("GET /a HTTP/1.1\r\nHost:h\r\nReferer:r\r\n") + kCommonLines +
                       "Set Cookie:0c\r\nRange: bytes=7-9\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Length of the header for a path of n characters with host "h".
long HeaderLengthForPath(size_t n) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    long length = 0;
    std::string path(n, 'p');
    // The returned pointer is ignored because it belongs to a local object; only the length leaves
    // this function.
    http.FormatRequestHeader("h", path.c_str(), length);
    return length;
}

TEST(HttpSocketFormatLimits, LargestHeaderThatFitsWithItsZero) {
    // Measuring a one-character path gives the size of the fixed parts, and each further path
    // character adds one byte. With a capacity of 1000 and a base of 130, say, the fitting path
    // has 1 + (999 - 130) = 870 characters and the header 999 bytes, which leaves one for the
    // zero.
    long base = HeaderLengthForPath(1);
    size_t fitting = 1 + static_cast<size_t>(CHttpSocket::RequestHeaderCapacity - 1 - base);
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    long length = 0;
    std::string path(fitting, 'p');
    ASSERT_NE(http.FormatRequestHeader("h", path.c_str(), length), nullptr);
    EXPECT_EQ(length, CHttpSocket::RequestHeaderCapacity - 1);

    // One character more must be refused, and the refusal must also drop the header stored by the
    // successful call above.
    std::string tooLong(fitting + 1, 'p');
    EXPECT_EQ(http.FormatRequestHeader("h", tooLong.c_str(), length), nullptr);
    EXPECT_EQ(length, 0);
    char copy[8];
    EXPECT_EQ(http.GetRequestHeader(copy, sizeof copy), 0) << "a refused header leaves none stored";
}

TEST(HttpSocketFormatLimits, RefusesOversizedPartsAndMissingArguments) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    // Not zero at the start, so the check at the end proves that the refusals reset it.
    long length = 99;
    std::string huge(5000, 'x');
    EXPECT_EQ(http.FormatRequestHeader(huge.c_str(), "/", length), nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h", "/", length, huge.c_str()), nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h", "/", length, nullptr, huge.c_str()), nullptr);
    EXPECT_EQ(http.FormatRequestHeader(nullptr, "/", length), nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h", nullptr, length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(HttpSocketFormatLimits, RefusesLineBreaksThatWouldAddHeaderLines) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    long length = 0;
    // This path would end the request line, add a header line and then begin a second request. The
    // calls below cover a single line feed, CR LF and a single carriage return in the other parts.
    EXPECT_EQ(http.FormatRequestHeader("h", "/a HTTP/1.1\r\nX-Evil:1\r\n\r\nGET /b", length),
              nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h\nX:1", "/", length), nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h", "/", length, "a\r\nb"), nullptr);
    EXPECT_EQ(http.FormatRequestHeader("h", "/", length, nullptr, "r\rx"), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(HttpSocketRequestHeader, CopiesAtMostSizeBytesWithoutZero) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    long length = 0;
    std::string header = http.FormatRequestHeader("h", "/a", length);

    char buffer[512];
    // The filler shows how far a copy reaches: after five bytes the sixth is still '#', so no
    // terminating zero was written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(http.GetRequestHeader(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 6), "GET /#");

    EXPECT_EQ(http.GetRequestHeader(buffer, sizeof buffer), length);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), header);
    // A zero or negative size and a null buffer copy nothing and return 0, even though a header is
    // stored.
    EXPECT_EQ(http.GetRequestHeader(buffer, 0), 0);
    EXPECT_EQ(http.GetRequestHeader(buffer, -3), 0);
    EXPECT_EQ(http.GetRequestHeader(nullptr, 10), 0);
}

TEST(HttpSocketUnconnected, FailsQuietlyWhereNoSocketCallIsMade) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    char buffer[64];
    int length = -1;
    EXPECT_EQ(http.SendRequest(), 0);
    EXPECT_EQ(http.SendRequest("GET / HTTP/1.1\r\n\r\n", 18), 0);
    EXPECT_EQ(http.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(http.GetServerState(), -1);
    EXPECT_EQ(http.GetField("Content-Length", buffer, sizeof buffer), -1);
    EXPECT_EQ(http.GetResponseLine(buffer, sizeof buffer), -1);
    EXPECT_STREQ(http.GetResponseHeader(length), "");
    EXPECT_EQ(length, 0);
    // A null host is refused without a message, yet Port() still reads 80 below.
    EXPECT_EQ(http.Connect(nullptr, 80), 0);
    EXPECT_EQ(http.CloseSocket(), 1);
    EXPECT_EQ(http.Port(), 80);
    EXPECT_FALSE(http.IsConnected());
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(HttpSocketUnconnected, SetTimeoutWithoutSocketShowsTheMessage) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    // With no socket open the option cannot be set, and this is reported through the box.
    EXPECT_EQ(http.SetTimeout(1000, 0), 0);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].text, "setsockopt()函数执行失败!");
    EXPECT_EQ(messages.Messages()[0].caption, "错误");

    messages.Clear();
    ASSERT_EQ(http.Socket(), 1);
    EXPECT_EQ(http.SetTimeout(1500, 0), 1);
    EXPECT_EQ(http.SetTimeout(250, 1), 1);
    EXPECT_EQ(http.SetTimeout(-1, 0), 0);
    // Exactly one message after Clear(): the two accepted timeouts added none, the negative one
    // added this.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"setsockopt()函数执行失败!"});
}

size_t OpenDescriptorCount() {
    // Listing the folder opens a descriptor that is itself counted, so only differences between
    // two calls mean anything.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator{}));
}

TEST(HttpSocketUnconnected, SocketReplacesAnUnconnectedSocketRatherThanLeakingIt) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    ASSERT_EQ(http.Socket(), 1);
    size_t withOneSocket = OpenDescriptorCount();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(http.Socket(), 1);
    // Five more Socket() calls leave the count unchanged, so each one closed the descriptor it
    // replaced.
    EXPECT_EQ(OpenDescriptorCount(), withOneSocket);
    ASSERT_EQ(http.CloseSocket(), 1);
    EXPECT_EQ(OpenDescriptorCount(), withOneSocket - 1);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(HttpSocketUnconnected, SocketFailureShowsTheMessage) {
    RecordingMessageBox messages;
    CHttpSocket http(messages);
    // The sanitizers need descriptors to check a virtual call's target the
    // first time; make that call before no descriptor is left.
    static_cast<IMessageBox&>(messages).Show("warm-up", "");
    messages.Clear();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Lowers only the soft limit. The hard limit stays, so an unprivileged process can raise the
    // soft one again; descriptors already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The result is kept and checked only after the limit is restored, because a failed check
    // might itself need to open files.
    int result = http.Socket();
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(result, 0);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].text, "socket()函数执行失败!");
    EXPECT_EQ(messages.Messages()[0].caption, "错误");
}

} // namespace
} // namespace pelmo

namespace pelmo {
namespace {

// An object made without a box reports to the process's message box.
TEST(HttpSocketDefaultBoxTest, ReportsToTheProcessMessageBox) {
    // Declared outside the inner block, so it outlives the socket object that reports to it.
    RecordingMessageBox processBox;
    DeadAddress dead;
    ::CHttpSocket::SetDefaultMessageBox(&processBox);
    {
        ::CHttpSocket http;
        ASSERT_EQ(http.Socket(), 1);
        // The socket itself opens, so the single message expected below comes from the failed
        // connect.
        EXPECT_EQ(http.Connect("127.0.0.1", dead.Port()), 0);
    }
    ::CHttpSocket::SetDefaultMessageBox(nullptr);
    ASSERT_EQ(processBox.Messages().size(), 1u);
    EXPECT_EQ(processBox.Messages()[0].text, "connect()函数执行失败!");
    EXPECT_EQ(processBox.Messages()[0].caption, "错误");
}

} // namespace
} // namespace pelmo

/*
 * Checks the text form of the bridge trace: the four kinds of event passed to a line sink, the
 * escaping that keeps an event on one line, and the name list that switches tracing on.
 */
#include "client/bridge/BridgeTrace.h"

#include <gtest/gtest.h>
#include <vector>

namespace pelmo {
namespace {

TEST(BridgeTraceTest, OneLinePerTextWithTheMillisecondsSinceStart) {
    std::vector<std::string> lines;
    // The start lies two seconds back, so the stamp has a known lower limit; the upper one is wide
    // to allow for slow machines.
    BridgeTrace trace([&](const std::string& line) { lines.push_back(line); },
                      BridgeTrace::Clock::now() - std::chrono::seconds(2));
    trace.MovieCall(
        "<invoke name=\"getClient\" returntype=\"xml\"><arguments></arguments></invoke>");
    trace.Reply(std::string("<string>client</string>"));
    trace.Reply(std::nullopt);
    trace.HostCall(
        "<invoke name='UPOK' returntype='xml'><arguments><string></string></arguments></invoke>");
    trace.HostAnswer("");
    ASSERT_EQ(lines.size(), 5u);
    // Skips the bracket; stoi then passes over the padding spaces and stops before " ms".
    const int ms = std::stoi(lines[0].substr(1));
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 60000);
    auto text = [&](size_t i) { return lines[i].substr(lines[i].find("] ") + 2); };
    EXPECT_EQ(text(0), "movie call: <invoke name=\"getClient\" "
                       "returntype=\"xml\"><arguments></arguments></invoke>");
    EXPECT_EQ(text(1), "reply: <string>client</string>");
    EXPECT_EQ(lines[2].substr(lines[2].find("] ") + 2), "no reply");
    EXPECT_EQ(lines[2].back(), 'y');
    EXPECT_EQ(text(3), "host call: <invoke name='UPOK' "
                       "returntype='xml'><arguments><string></string></arguments></invoke>");
    EXPECT_EQ(text(4), "host answer: ");
}

TEST(BridgeTraceTest, ControlCharactersStayOnTheLine) {
    // The backslash is doubled too, so a literal one can't be mistaken for an escape. UTF-8 text
    // passes unchanged, and the time is padded to six places.
    EXPECT_EQ(
        BridgeTrace::FormatLine(std::chrono::milliseconds(7), "reply", "a\nb\r\tc\\d\x01 中文"),
        "[     7 ms] reply: a\\nb\\r\\tc\\\\d\\x01 中文");
}

TEST(BridgeTraceTest, PelmoTraceNamesTheBridgeOrThePlayer) {
    // Names match whole between commas, with spaces around them ignored: "bridges" does not enable
    // "bridge". A null list enables nothing.
    EXPECT_TRUE(TraceNames("bridge", "bridge"));
    EXPECT_TRUE(TraceNames("server, bridge", "bridge"));
    EXPECT_FALSE(TraceNames(nullptr, "bridge"));
    EXPECT_FALSE(TraceNames("", "bridge"));
    EXPECT_FALSE(TraceNames("bridges,server", "bridge"));
    EXPECT_TRUE(TraceNames("bridge,player", "player"));
    EXPECT_FALSE(TraceNames("bridge", "player"));
}

} // namespace
} // namespace pelmo

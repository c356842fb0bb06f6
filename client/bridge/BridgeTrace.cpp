#include "client/bridge/BridgeTrace.h"

#include <cstdio>

namespace pelmo {

namespace {

const BridgeTrace::Clock::time_point kProgramStart = BridgeTrace::Clock::now();

void AppendEscaped(std::string& line, std::string_view text) {
    // Reading bytes as unsigned keeps those from 0x80 up out of the control range, so UTF-8 text
    // passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                // Room for the backslash, the x, two hex digits and the terminator: byte 0x1b
                // becomes \x1b.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                line += escaped;
            } else {
                line += static_cast<char>(c);
            }
        }
    }
}

} // namespace

BridgeTrace::BridgeTrace(Sink sink, Clock::time_point start)
    : m_sink(std::move(sink)), m_start(start) {}

BridgeTrace::Clock::time_point BridgeTrace::ProgramStart() {
    return kProgramStart;
}

std::string BridgeTrace::FormatLine(std::chrono::milliseconds sinceStart, std::string_view what,
                                    std::string_view text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%6lld ms] ", static_cast<long long>(sinceStart.count()));
    std::string line = stamp;
    line += what;
    line += ": ";
    AppendEscaped(line, text);
    return line;
}

std::string BridgeTrace::FormatLine(std::chrono::milliseconds sinceStart, std::string_view what) {
    std::string line = FormatLine(sinceStart, what, "");
    // Drops the ": " that the other overload leaves after the label when the text is empty.
    line.resize(line.size() - 2);
    return line;
}

void BridgeTrace::MovieCall(const std::string& request) {
    Write("movie call", request);
}

void BridgeTrace::Reply(const std::optional<std::string>& reply) {
    if (reply)
        Write("reply", *reply);
    else
        Write("no reply", std::nullopt);
}

void BridgeTrace::HostCall(const std::string& request) {
    Write("host call", request);
}

void BridgeTrace::HostAnswer(const std::string& answer) {
    Write("host answer", answer);
}

void BridgeTrace::PlayerMessage(std::string_view text) {
    Write("player", text);
}

void BridgeTrace::PlayerRestart(std::string_view reason) {
    Write("player restart", reason);
}

void BridgeTrace::StartupStep(std::string_view step) {
    Write("start-up", step);
}

void BridgeTrace::Write(std::string_view what, std::optional<std::string_view> text) {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
    // Absent text differs from empty text: an empty reply still prints "reply: ".
    std::string line = text ? FormatLine(since, what, *text) : FormatLine(since, what);
    if (m_sink) {
        m_sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Compares whole items, case-sensitively, after trimming spaces: "bridge, player" names "player",
// but "players" does not.
bool TraceNames(const char* pelmoTrace, std::string_view what) {
    if (!pelmoTrace)
        return false;
    std::string_view list = pelmoTrace;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item == what)
            return true;
        // The last item has no comma after it. Going on would wrap npos + 1 to 0, remove nothing
        // and loop forever.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace pelmo

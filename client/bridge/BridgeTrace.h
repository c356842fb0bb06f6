#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// For course authors: every text that crosses the movie channel, one line
// each, with the milliseconds since the program started; for engineers, the
// steps of the start-up on the same clock.
class BridgeTrace {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to the sink without their line feed; without a sink, to
    // standard error.
    explicit BridgeTrace(Sink sink = {}, Clock::time_point start = ProgramStart());

    void MovieCall(const std::string& request);
    void Reply(const std::optional<std::string>& reply);
    void HostCall(const std::string& request);
    void HostAnswer(const std::string& answer);
    // What the player's page reports: console errors and warnings, the
    // movie's script errors among them.
    void PlayerMessage(std::string_view text);
    // The player started its page and movie again, or gave up doing so.
    void PlayerRestart(std::string_view reason);
    // One step of the client's start-up (PELMO_TRACE=startup), for finding
    // where the time to the first movie call goes.
    void StartupStep(std::string_view step);

    // When the program's static objects were made, before main.
    static Clock::time_point ProgramStart();

    // "[  1234 ms] movie call: TEXT", the text's control characters escaped
    // so that one line stays one line.
    static std::string FormatLine(std::chrono::milliseconds sinceStart, std::string_view what,
                                  std::string_view text);
    // "[  1234 ms] no reply"
    static std::string FormatLine(std::chrono::milliseconds sinceStart, std::string_view what);

private:
    void Write(std::string_view what, std::optional<std::string_view> text);

    Sink m_sink;
    Clock::time_point m_start;
};

// True when the PELMO_TRACE value (a comma-separated list, may be null)
// names `what` ("bridge", "player").
bool TraceNames(const char* pelmoTrace, std::string_view what);

} // namespace pelmo

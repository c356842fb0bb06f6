// pelmo-httpget: one GET through CHttpSocket, the client's exported socket
// HTTP client. The body goes to standard output, socket failures to
// standard error.

#include "common/cmdline/CommandLine.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "common/net/CHttpSocket.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Reads a whole decimal number from 0 up. strtol stops at the first character it cannot use, so
// "12x" is refused because end does not reach the terminator. Empty text needs its own test, as
// end would be at the terminator there too.
std::optional<long> Number(const std::string& text) {
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < 0)
        return std::nullopt;
    return number;
}

// "FROM" or "FROM-TO", TO not below FROM.
bool ParseRange(const std::string& text, long& from, long& to) {
    // Without a dash, substr takes the whole text and TO becomes 0: "100" gives 100 and 0,
    // "100-199" gives 100 and 199. "-5" and "5-" are refused because one side is empty.
    size_t dash = text.find('-');
    auto first = Number(text.substr(0, dash));
    auto last = dash == std::string::npos ? std::optional<long>(0) : Number(text.substr(dash + 1));
    if (!first || !last || (dash != std::string::npos && *last < *first))
        return false;
    // The outputs are written only on success.
    from = *first;
    to = *last;
    return true;
}

// The body: Content-Length bytes when the server gives them, else up to the
// end of the connection (or the receive time-out of a kept-alive one).
void CopyBody(pelmo::CHttpSocket& http) {
    char value[32];
    // Stays empty when the length is absent or not a plain number, and the loop then reads until
    // Receive brings nothing more.
    std::optional<long> left;
    if (http.GetField("Content-Length", value, sizeof value) > 0)
        left = Number(value);
    char buffer[16384];
    // A known length of 0 skips the loop, so an empty body on a kept-alive connection does not
    // wait for the time-out.
    while (!left || *left > 0) {
        // Never asks for more than the body still holds: with 20000 bytes, at most 16384 are
        // requested first. Receive may return less, so the count goes down by what really came.
        long want = left ? std::min<long>(*left, sizeof buffer) : static_cast<long>(sizeof buffer);
        long got = http.Receive(buffer, want);
        if (got <= 0)
            break;
        std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
        if (left)
            *left -= got;
    }
}

} // namespace

// Checks the arguments first, then takes the socket through its steps in order: create, set
// time-outs, connect, format, send, read the state, copy the body. Bad arguments end with
// kExitUsage and network trouble with kExitFailure.
int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmo-httpget",
        "Fetch one file with pelmo's socket HTTP client; the body goes to standard output.",
        {{"--host", "HOST", "server name or dotted IPv4 address"},
         {"--port", "N", "server port, 1 to 65535 (default 80)"},
         {"--path", "PATH", "request target (default /)"},
         {"--range", "FROM[-TO]", "ask for a byte range"},
         {"--cookie", "TEXT", "send TEXT as the cookie line"},
         {"--referer", "URL", "send a Referer line"},
         {"--timeout-ms", "N", "receive and send time-out (default 10000)"},
         {"--include", "", "write the response header before the body"}},
        false};
    pelmo::Settings settings = pelmo::Settings::BuildDefaults();
    int exitCode = 0;
    // An empty result means the program should end now, with the status Parse left in exitCode.
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;

    auto host = line->RequiredValue("--host");
    if (!host)
        return pelmo::kExitUsage;
    std::string path = line->Value("--path").value_or("/");
    auto port = line->CheckedInteger("--port", 80, 1, 65535);
    if (!port)
        return pelmo::kExitUsage;
    // The upper limit is the largest 32-bit int, so the casts below lose nothing.
    auto timeout = line->CheckedInteger("--timeout-ms", 10000, 0, 0x7fffffff);
    if (!timeout)
        return pelmo::kExitUsage;
    // Both stay 0 when no range was asked for.
    long from = 0;
    long to = 0;
    if (line->Has("--range") && !ParseRange(*line->Value("--range"), from, to))
        return line->UsageError("invalid value '" + *line->Value("--range") +
                                "' for --range: takes FROM or FROM-TO, numbers from 0, TO not "
                                "below FROM");
    auto cookie = line->Value("--cookie");
    auto referer = line->Value("--referer");

    pelmo::UnattendedMessageBox messages;
    pelmo::CHttpSocket http(messages);
    long length = 0;
    // The designed message says which call failed; this line says where and why.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "pelmo-httpget: %s %s port %ld: %s\n", what, host->c_str(), *port,
                     http.FailureReason());
        return pelmo::kExitFailure;
    };
    // The same time-out is set for both directions, before connecting.
    if (!http.Socket() || !http.SetTimeout(static_cast<int>(*timeout), 0) ||
        !http.SetTimeout(static_cast<int>(*timeout), 1))
        return fail("cannot make a socket for");
    if (!http.Connect(host->c_str(), static_cast<int>(*port)))
        return fail(*http.AddressText() ? "cannot connect to" : "cannot look up");
    // A failure here comes from the arguments and not from a socket call, so it has its own
    // message and the usage status.
    if (!http.FormatRequestHeader(host->c_str(), path.c_str(), length,
                                  cookie ? cookie->c_str() : nullptr,
                                  referer ? referer->c_str() : nullptr, from, to)) {
        std::fprintf(stderr,
                     "pelmo-httpget: the request does not fit in %d bytes or holds a "
                     "line break\n",
                     pelmo::CHttpSocket::RequestHeaderCapacity);
        return pelmo::kExitUsage;
    }
    if (!http.SendRequest())
        return fail("cannot send the request to");
    // Only a negative state stops the program. An HTTP error such as 404 passes, so its body is
    // written and the exit status is 0.
    if (http.GetServerState() < 0) {
        std::fprintf(stderr, "pelmo-httpget: no HTTP response from %s:%ld\n", host->c_str(), *port);
        return pelmo::kExitFailure;
    }
    if (line->Has("--include")) {
        int headerLength = 0;
        const char* header = http.GetResponseHeader(headerLength);
        // Written by length, so the header need not end in a null character.
        std::fwrite(header, 1, static_cast<size_t>(headerLength), stdout);
    }
    CopyBody(http);
    return 0;
}

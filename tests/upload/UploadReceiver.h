#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// The test upload host (receiver.py) on a free loopback port, stopped by PID.
class UploadReceiver {
public:
    struct Options {
        double replyDelaySeconds = 0;
        int status = 200;
        bool hangUp = false; // every request closed after its headers, unanswered
        int hangUpFirst = 0; // the first requests closed so
    };

    struct Request {
        std::string raw;
        std::string requestLine;
        std::vector<std::string> headerLines;
        std::string body;
        // steady_clock seconds: first byte, body complete, reply sent.
        double firstByte = 0, complete = 0, responded = 0;

        bool HasHeader(const std::string& line) const;
        std::optional<std::string> Header(const std::string& name) const;
    };

    explicit UploadReceiver(Options options);
    UploadReceiver() : UploadReceiver(Options{}) {}
    UploadReceiver(const UploadReceiver&) = delete;
    UploadReceiver& operator=(const UploadReceiver&) = delete;

    int Port() const { return m_port; }
    // The upload-host setting that reaches it.
    std::string HostSetting() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Request n (from 1) once fully answered.
    std::optional<Request>
    WaitForRequest(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Where request n is stored as received.
    std::string RequestFile(int n) const;
    // How many requests have begun to arrive.
    int Received() const;

private:
    TempDir m_dir;
    std::optional<ChildProcess> m_process;
    int m_port = 0;
};

// steady_clock now, in the seconds that receiver.py reports.
double MonotonicSeconds();

} // namespace pelmo

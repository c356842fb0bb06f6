#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmo {

// A helper program that a test starts without a shell and stops by its
// process id.
class ChildProcess {
public:
    struct Options {
        // The child's standard output becomes readable with ReadLine.
        bool captureOutput = false;
        // Standard error goes into this file (truncated); empty: inherited.
        std::filesystem::path errorFile = {};
    };

    // Starts argv[0], looked up in PATH.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool HasExited();
    pid_t Pid() const { return m_pid; }
    // The exit status once the child has ended within the time (128 + the
    // signal's number for a child that a signal ended); nothing before.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

    // One line of the captured output without its line feed; nothing once
    // the time is up or the output has ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    // The port in the first output line that matches `announcement` (its
    // first group); 0 when the output ends or the time is up before.
    int ReadAnnouncedPort(std::chrono::milliseconds timeout, const std::regex& announcement);
    // The same for a line that is exactly "port N".
    int ReadAnnouncedPort(std::chrono::milliseconds timeout);

    // SIGTERM and a wait for the child; SIGKILL if it has not ended after
    // a few seconds.
    void Stop();
    // SIGTERM; true when the child ended within timeout. One that did not is
    // killed with SIGKILL.
    bool StopWithin(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    std::optional<int> m_exitCode;
    std::string m_pending;
};

} // namespace pelmo

#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmo {

// A helper program that a test starts and stops by its process id.
class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) without a shell. With captureOutput,
    // the child's standard output can be read with ReadLine.
    ChildProcess(const std::vector<std::string>& argv, bool captureOutput);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool HasExited();

    // One line of the child's output without its line feed; empty after
    // timeoutMs or at the end of the output.
    std::string ReadLine(int timeoutMs);

    // SIGTERM, then waits for the child.
    void Stop();

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    std::string m_pending;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreeLoopbackPort();

// True once something accepts connections on 127.0.0.1:port.
bool AcceptsConnections(int port);

} // namespace pelmo

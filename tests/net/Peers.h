#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmo {

// A real peer program started for one test: it announces "port N" on its
// first line of standard output and is stopped by its PID.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv and waits up to 20 s for the port line.
    bool Start(const std::vector<std::string>& argv);
    void Stop();
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// tests/net/fault_site.py over a folder: a content site that can also
// misbehave on demand (see the script) and logs every request it gets.
class FaultSite {
public:
    explicit FaultSite(const std::filesystem::path& workFolder);
    bool IsRunning() const { return m_process.Port() != 0; }
    void Stop() { m_process.Stop(); }
    // "http://127.0.0.1:N/"
    std::string Url() const;
    // The folder served below /files/.
    const std::filesystem::path& Root() const { return m_root; }
    // Request lines ("GET /files/x HTTP/1.1") in arrival order.
    std::vector<std::string> RequestLines() const;
    // Request lines and headers as logged.
    std::string RequestLog() const;
    // How many request lines name this target exactly.
    int CountRequests(const std::string& target) const;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_log;
    PeerProcess m_process;
    int m_port = 0;
};

// nginx serving a folder statically on a free loopback port.
class NginxSite {
public:
    NginxSite(const std::filesystem::path& workFolder, const std::filesystem::path& root);
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;
    bool IsRunning() const { return m_pid > 0; }
    std::string Url() const;
    // Requests nginx has logged (its access log), one line each.
    std::vector<std::string> AccessLog() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::filesystem::path m_work;
};

// A port nobody listens on at the moment of the call.
int FreeLoopbackPort();
bool CanConnect(int port);

} // namespace pelmo

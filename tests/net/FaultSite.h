#pragma once

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// tests/net/fault_site.py over a folder: a content site that can also
// misbehave on demand (see the script) and logs every request it gets.
class FaultSite {
public:
    explicit FaultSite(const std::filesystem::path& workFolder);
    bool IsRunning() const { return m_running; }
    void Stop();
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
    std::optional<ChildProcess> m_process;
    int m_port = 0;
    bool m_running = false;
};

} // namespace pelmo

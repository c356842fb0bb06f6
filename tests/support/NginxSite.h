#pragma once

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// nginx in the foreground serving a folder statically on a free loopback
// port, stopped by its PID. Its configuration, logs and temporary files
// live in workFolder/nginx.
class NginxSite {
public:
    // serverDirectives go into the server block as they stand.
    NginxSite(const std::filesystem::path& workFolder, const std::filesystem::path& root,
              const std::string& serverDirectives = {});

    bool IsRunning() const { return m_process.has_value(); }
    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    // Requests nginx has logged (its access log), one line each, once the log
    // has stopped growing.
    std::vector<std::string> AccessLog() const;

private:
    bool StartOnPort(int port, const std::string& config);

    std::filesystem::path m_work;
    int m_port = 0;
    std::optional<ChildProcess> m_process;
};

} // namespace pelmo

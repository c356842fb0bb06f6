#pragma once

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>

namespace pelmo {

// A real content site for tests: python3's http.server serving a folder on a
// free loopback port, stopped by its PID when the object goes.
class ContentSite {
public:
    explicit ContentSite(std::filesystem::path root);
    ~ContentSite();
    ContentSite(const ContentSite&) = delete;
    ContentSite& operator=(const ContentSite&) = delete;

    bool IsRunning() const { return m_port > 0; }
    // "http://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    const std::filesystem::path& Root() const { return m_root; }
    void Publish(const std::string& name, const std::string& bytes) const;
    // The request lines the site has logged so far ("GET /pelmocfg.xml HTTP/1.1"), one a line.
    std::string RequestLog() const;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_logPath;
    std::optional<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace pelmo

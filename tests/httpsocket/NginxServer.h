#pragma once

#include "tests/support/NginxSite.h"
#include "tests/support/TempDir.h"

#include <string>

namespace pelmo {

// nginx on a free loopback port over a folder of its own, which AddFile
// fills. Everything is served as application/octet-stream; below /close/
// nginx closes each connection after the response.
class NginxServer {
public:
    NginxServer();

    bool Running() const { return m_site.IsRunning(); }
    int Port() const { return m_site.Port(); }
    void AddFile(const std::string& relativePath, const std::string& bytes) const;

private:
    TempDir m_dir;
    NginxSite m_site;
};

} // namespace pelmo

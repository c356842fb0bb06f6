#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <memory>
#include <string>

namespace pelmo {

// nginx in the foreground on a free loopback port, serving files from
// Root(). Below /close/ it closes each connection after the response.
class NginxServer {
public:
    NginxServer();
    ~NginxServer();

    bool Running() const { return m_process != nullptr; }
    int Port() const { return m_port; }
    std::string Root() const { return m_dir / "www"; }
    void AddFile(const std::string& relativePath, const std::string& bytes) const;

private:
    bool StartOnPort(int port);

    TempDir m_dir;
    int m_port = -1;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace pelmo

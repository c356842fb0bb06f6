/*
 * Serves a private www folder through nginx, with files added at run time.
 */
#include "tests/httpsocket/NginxServer.h"

#include <filesystem>

namespace pelmo {

NginxServer::NginxServer()
    : m_site(m_dir.Path(), m_dir.Path() / "www",
             "default_type application/octet-stream;\n"
             "    location /close/ { keepalive_timeout 0; }") {}

void NginxServer::AddFile(const std::string& relativePath, const std::string& bytes) const {
    std::filesystem::path path = m_dir.Path() / "www" / relativePath;
    // Nested paths such as close/a.bin need their parent folders made before the write.
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

} // namespace pelmo

#include "NginxServer.h"

#include <filesystem>
#include <thread>

namespace pelmo {

namespace {

std::string MakeConfig(const std::string& dir, int port) {
    return "daemon off;\n"
           "master_process off;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "error_log " +
           dir +
           "/error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " +
           dir +
           "/body;\n"
           "  proxy_temp_path " +
           dir +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           dir +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           dir +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           dir +
           "/scgi;\n"
           "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "    root " +
           dir +
           "/www;\n"
           "    location /close/ { keepalive_timeout 0; }\n"
           "  }\n"
           "}\n";
}

} // namespace

NginxServer::NginxServer() {
    std::filesystem::create_directories(m_dir.Path() / "www" / "close");
    // The port can be taken between the probe and nginx's bind: try again.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt)
        StartOnPort(FindFreeLoopbackPort());
}

NginxServer::~NginxServer() {
    m_process.reset();
}

bool NginxServer::StartOnPort(int port) {
    std::string dir = m_dir.Path().string();
    std::string config = dir + "/nginx.conf";
    std::filesystem::remove(dir + "/nginx.pid");
    WriteWholeFile(config, MakeConfig(dir, port));
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", dir, "-e", dir + "/error.log", "-c", config},
        false);
    for (int wait = 0; wait < 500 && process->Started(); ++wait) {
        if (process->HasExited())
            return false;
        // nginx writes its pid file only once it holds the port.
        if (std::filesystem::exists(dir + "/nginx.pid") && AcceptsConnections(port)) {
            m_port = port;
            m_process = std::move(process);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void NginxServer::AddFile(const std::string& relativePath, const std::string& bytes) const {
    std::filesystem::path path = m_dir.Path() / "www" / relativePath;
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

} // namespace pelmo

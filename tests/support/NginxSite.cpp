/*
 * Writes an nginx configuration into a work folder, starts nginx with it and waits until it
 * serves. The constructor calls StartOnPort with a new port until one attempt succeeds; m_process
 * holds a value only then, which is what IsRunning reports. Url and AccessLog rely on the port and
 * the log path set up on that way.
 */
#include "tests/support/NginxSite.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace pelmo {

namespace {

std::string MakeConfig(const std::filesystem::path& work, const std::filesystem::path& root,
                       int port, const std::string& serverDirectives) {
    const std::string dir = work.string();
    std::ostringstream config;
    // With both switched off nginx stays the one process that was spawned, so the signals from
    // ChildProcess reach the server itself.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/logs/error.log;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "  access_log " << dir << "/logs/access.log;\n"
           << "  client_body_temp_path " << dir << "/body;\n"
           << "  proxy_temp_path " << dir << "/proxy;\n"
           << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
           << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
           << "  scgi_temp_path " << dir << "/scgi;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port << ";\n"
           << "    root " << root.string() << ";\n"
           << "    " << serverDirectives << "\n"
           << "  }\n"
           << "}\n";
    return config.str();
}

} // namespace

NginxSite::NginxSite(const std::filesystem::path& workFolder, const std::filesystem::path& root,
                     const std::string& serverDirectives)
    : m_work(workFolder / "nginx") {
    std::filesystem::create_directories(m_work / "logs");
    std::filesystem::create_directories(root);
    // The port can be taken between the probe and nginx's bind: try again.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        // The configuration names the port, so it is built anew for each attempt. After five
        // failures m_process stays empty.
        int port = FindFreeLoopbackPort();
        StartOnPort(port, MakeConfig(m_work, root, port, serverDirectives));
    }
}

bool NginxSite::StartOnPort(int port, const std::string& config) {
    const auto configFile = m_work / "nginx.conf";
    const auto pidFile = m_work / "nginx.pid";
    std::error_code ignored;
    // A pid file left by an earlier run would make holdsPort trust a server that has not bound
    // yet.
    std::filesystem::remove(pidFile, ignored);
    WriteWholeFile(configFile, config);
    // The -e option sends messages from before the configuration is read to the same error log.
    m_process.emplace(std::vector<std::string>{"nginx", "-p", m_work.string(), "-c",
                                               configFile.string(), "-e",
                                               (m_work / "logs/error.log").string()});
    // nginx writes its pid file only once it holds the port.
    auto holdsPort = [&] { return std::filesystem::exists(pidFile) && AcceptsConnections(port); };
    // Watching for the exit too ends the wait early when nginx gives up, for example because the
    // port was taken.
    WaitUntil(std::chrono::seconds(5), [&] { return m_process->HasExited() || holdsPort(); });
    // The wait can also end by exit or timeout, so both conditions are checked again.
    if (m_process->HasExited() || !holdsPort()) {
        // Destroying the ChildProcess stops an nginx that still runs, and the empty m_process lets
        // the constructor's loop go on.
        m_process.reset();
        return false;
    }
    m_port = port;
    return true;
}

std::string NginxSite::Url() const {
    return LoopbackUrl(m_port);
}

std::vector<std::string> NginxSite::AccessLog() const {
    // nginx logs a request once its last byte went out, so a client can be
    // done before its line is there: read once the log has stopped growing.
    std::string text = ReadWholeFile(m_work / "logs/access.log");
    // Two equal reads 20 ms apart count as settled; 50 rounds limit the sleeping to about one
    // second on a log that keeps growing.
    for (int settle = 0; settle < 50; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string again = ReadWholeFile(m_work / "logs/access.log");
        if (again == text)
            break;
        text = std::move(again);
    }
    std::vector<std::string> lines;
    std::istringstream log(text);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace pelmo

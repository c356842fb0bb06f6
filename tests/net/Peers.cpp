/*
 * Starts the peer programs that network tests talk to, a Python fault site and nginx, and stops
 * them by PID. Spawn and StopProcess are the shared base: the first returns a PID or -1, the
 * second ends and reaps the process and resets the PID. The fault site reports its port through a
 * pipe, while nginx gets a port probed beforehand and is polled until it accepts connections.
 * Request and access logs are read from disk afresh on each query.
 */
#include "Peers.h"

#include "TempDir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelmo {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

void StopProcess(pid_t& pid) {
    // Besides making a second call harmless, this keeps kill from seeing 0 or -1, which address a
    // process group or every process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Allows 100 x 20 ms = 2 seconds for a clean exit before SIGKILL. waitpid also reaps the
    // child, so no zombie stays.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string PythonFaultSite() {
    return std::string(PELMO_TEST_SOURCE_DIR) + "/tests/net/fault_site.py";
}

} // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    m_pid = Spawn(argv, pipeFds[1]);
    // The parent must drop its write end, or a child that dies early would not show as end of file
    // and the loop would run to the deadline.
    close(pipeFds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_pid > 0 && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        char c;
        if (read(pipeFds[0], &c, 1) != 1)
            break;
        line += c;
    }
    close(pipeFds[0]);
    // A line of port 8123 yields 8123, read from offset 5. A line without that prefix leaves the
    // port as it was, and with 0 there the child is stopped.
    if (line.rfind("port ", 0) == 0)
        m_port = std::atoi(line.c_str() + 5);
    if (m_port <= 0)
        Stop();
    return m_port > 0;
}

void PeerProcess::Stop() {
    StopProcess(m_pid);
    m_port = 0;
}

FaultSite::FaultSite(const std::filesystem::path& workFolder)
    : m_root(workFolder / "site"), m_log(workFolder / "site-requests.log") {
    std::filesystem::create_directories(m_root);
    m_process.Start(
        {"python3", PythonFaultSite(), "--root", m_root.string(), "--log", m_log.string()});
    // This copy keeps Url stable after Stop, which zeroes the port inside m_process and so turns
    // IsRunning false.
    m_port = m_process.Port();
}

std::string FaultSite::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::string FaultSite::RequestLog() const {
    return ReadWholeFile(m_log);
}

std::vector<std::string> FaultSite::RequestLines() const {
    std::vector<std::string> lines;
    std::istringstream log(RequestLog());
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line[0] != ' ')
            lines.push_back(line);
    }
    return lines;
}

int FaultSite::CountRequests(const std::string& target) const {
    int count = 0;
    for (const auto& line : RequestLines()) {
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        if (line.substr(first + 1, second - first - 1) == target)
            ++count;
    }
    return count;
}

int FreeLoopbackPort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the address lets the kernel pick a free one, which getsockname then reads back.
    // After close it is free for anybody, so callers must expect to lose it at times.
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

bool CanConnect(int port) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

NginxSite::NginxSite(const std::filesystem::path& workFolder, const std::filesystem::path& root)
    : m_work(workFolder / "nginx") {
    std::filesystem::create_directories(m_work / "logs");
    // Each round takes a fresh port and rewrites the configuration, in case another program
    // grabbed the port between the probe and nginx's bind.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
        m_port = FreeLoopbackPort();
        std::ofstream conf(m_work / "nginx.conf", std::ios::trunc);
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << (m_work / "nginx.pid").string() << ";\n"
             << "error_log " << (m_work / "logs/error.log").string() << ";\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log " << (m_work / "logs/access.log").string() << ";\n"
             << "  client_body_temp_path " << m_work.string() << "/body;\n"
             << "  proxy_temp_path " << m_work.string() << "/proxy;\n"
             << "  fastcgi_temp_path " << m_work.string() << "/fastcgi;\n"
             << "  uwsgi_temp_path " << m_work.string() << "/uwsgi;\n"
             << "  scgi_temp_path " << m_work.string() << "/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << ";\n"
             << "    root " << root.string() << ";\n  }\n}\n";
        // Flushes the file before nginx reads it. With daemon and master_process off, nginx stays
        // the very process that was spawned, so m_pid is the one to stop.
        conf.close();
        m_pid = Spawn({"nginx", "-p", m_work.string(), "-c", (m_work / "nginx.conf").string(), "-e",
                       (m_work / "logs/error.log").string()},
                      -1);
        for (int wait = 0; wait < 100 && m_pid > 0; ++wait) {
            if (CanConnect(m_port))
                return;
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Reached with a live process only when 100 polls found no listener; the reset PID lets
        // the loop go on and leaves IsRunning false after the last round.
        StopProcess(m_pid);
    }
}

NginxSite::~NginxSite() {
    StopProcess(m_pid);
}

std::string NginxSite::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<std::string> NginxSite::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadWholeFile(m_work / "logs/access.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace pelmo

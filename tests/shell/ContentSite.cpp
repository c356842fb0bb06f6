/*
 * Runs python3's http.server as a child process to serve a folder on the loopback address, and
 * also provides an address that refuses connections. The ContentSite constructor spawns the server
 * and reads the chosen port from its banner. Publish then adds files, and RequestLog extracts the
 * requests from the log file that receives the server's stderr. The destructor stops the child
 * before it removes that log.
 */
#include "ContentSite.h"

#include "TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelmo {

namespace {

// Reads from fd until text matching the pattern arrives or the time is up.
std::string ReadUntil(int fd, const std::regex& pattern, std::chrono::milliseconds limit) {
    std::string text;
    // The deadline is fixed once, so output that trickles in does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::regex_search(text, pattern)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[512];
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    // On timeout, error or end of output this is whatever came so far, so the caller has to match
    // the pattern again.
    return text;
}

} // namespace

ContentSite::ContentSite(std::filesystem::path root)
    : m_root(std::move(root)), m_logPath(m_root.string() + ".requests.log") {
    std::filesystem::create_directories(m_root);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors lose close-on-exec, so the child keeps its stdout and stderr
    // while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (log >= 0)
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    // Without -u the banner could sit in Python's buffer, since stdout is a pipe. Port 0 lets the
    // system pick a free one.
    std::vector<std::string> args{"python3", "-u",        "-m",          "http.server",  "0",
                                  "--bind",  "127.0.0.1", "--directory", m_root.string()};
    // Holds pointers into the strings of args, so args must stay unchanged until the spawn. The
    // list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this write end, reading the banner would not see end of file when the
    // child dies early.
    close(out[1]);
    if (log >= 0)
        close(log);
    // The banner may arrive in pieces: wait for the text after the number.
    // The pipe stays open while the site runs, so its writes never fail.
    m_banner = out[0];
    if (m_pid > 0) {
        std::regex portPattern(R"(port (\d+) )");
        std::smatch match;
        std::string banner = ReadUntil(m_banner, portPattern, std::chrono::seconds(20));
        if (std::regex_search(banner, match, portPattern))
            m_port = std::stoi(match[1]);
    }
}

ContentSite::~ContentSite() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        // Reaps the child, so the server has ended before its log is removed.
        waitpid(m_pid, &status, 0);
    }
    if (m_banner >= 0)
        close(m_banner);
    std::error_code ignored;
    std::filesystem::remove(m_logPath, ignored);
}

std::string ContentSite::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void ContentSite::Publish(const std::string& name, const std::string& bytes) const {
    std::filesystem::path path = m_root / name;
    // A name such as "swf/a.swf" needs its subfolder first.
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

std::string ContentSite::RequestLog() const {
    std::string log = ReadWholeFile(m_logPath);
    std::string lines;
    // From a log line holding "GET /a.swf HTTP/1.1" in quotes, the group keeps the text between
    // them.
    std::regex request(R"delim("([A-Z]+ [^"]*)")delim");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), request);
         it != std::sregex_iterator(); ++it)
        lines += (*it)[1].str() + "\n";
    return lines;
}

DeadAddress::DeadAddress() {
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero port in address makes bind choose a free one, which getsockname reads back. The
    // socket never listens, so connections are refused, and holding it bound keeps the port from
    // being given to another server.
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

DeadAddress::~DeadAddress() {
    if (m_socket >= 0)
        close(m_socket);
}

std::string DeadAddress::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

} // namespace pelmo

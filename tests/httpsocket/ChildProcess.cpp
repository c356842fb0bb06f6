/*
 * Starts a helper program, reads its output line by line with a time limit, and ends it without
 * leaving a zombie. The constructor spawns the child and may keep the read end of a pipe; ReadLine
 * collects pipe data in a buffer that survives between calls. HasExited and Stop share the flag
 * that records whether the child has been waited for. Two free functions find a loopback port and
 * probe whether a server answers on it.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelmo {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureOutput) {
    // The pointers borrow the strings in argv, which outlive the spawn call. argv needs at least
    // one entry, since the first names the program.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec keeps both pipe ends out of the child, apart from the duplicate made as its
    // standard output.
    if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        m_output = pipeEnds[0];
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or ReadLine would never see the end of the output.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
}

ChildProcess::~ChildProcess() {
    // The child is stopped while the pipe is still open, so its last output does not hit a closed
    // pipe.
    Stop();
    if (m_output >= 0)
        ::close(m_output);
}

bool ChildProcess::HasExited() {
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    // Once waited for, the process id may be given to another process, so the flag keeps later
    // calls from using it.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_reaped = true;
    return m_reaped;
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_output >= 0) {
        // Text already buffered is served before the clock is checked. From "a\nb\nc", two calls
        // return "a" and "b", and "c" waits for its line feed.
        size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{m_output, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, and the deadline check decides
        // whether time is left.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[256];
        ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_pending.append(chunk, static_cast<size_t>(got));
    }
    return {};
}

void ChildProcess::Stop() {
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Waits without a time limit; only an interruption by a signal repeats the call.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

int FindFreeLoopbackPort() {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    // The port in the address is still 0, which lets the system choose one; getsockname then tells
    // which. The result is -1 if either call fails.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(descriptor);
    return port;
}

bool AcceptsConnections(int port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool accepted =
        ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return accepted;
}

} // namespace pelmo

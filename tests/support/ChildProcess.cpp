/*
 * Starts a program with posix_spawnp, optionally sending its output to a pipe and its errors to a
 * file, then watches and ends it by process id. HasExited reaps the child and records its exit
 * code; WaitForExit and StopWithin poll it through WaitUntil. Once m_reaped is set, no further
 * wait or signal goes to that id. ReadLine cuts the piped bytes into lines, keeping the rest in
 * m_pending, and ReadAnnouncedPort searches those lines.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/WaitUntil.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr std::chrono::seconds kStopGrace{10};

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer. The other entries point
    // into argv's strings, which outlive the call.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    // Both ends close on exec; only the copy that dup2 makes as standard output stays open in the
    // child.
    if (options.captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        m_output = pipeEnds[0];
    }
    int errorFile = -1;
    if (!options.errorFile.empty()) {
        errorFile =
            ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errorFile >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorFile, STDERR_FILENO);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading the pipe would never report its end.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    if (errorFile >= 0)
        ::close(errorFile);
}

ChildProcess::~ChildProcess() {
    Stop();
    if (m_output >= 0)
        ::close(m_output);
}

bool ChildProcess::HasExited() {
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    if (result == m_pid)
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ECHILD means there is no such child left to wait for: it counts as exited, but without an
    // exit code.
    if (result == m_pid || (result < 0 && errno == ECHILD))
        m_reaped = true;
    return m_reaped;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (!WaitUntil(timeout, [this] { return HasExited(); }))
        return std::nullopt;
    return m_exitCode;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_output >= 0) {
        // Lines already buffered are handed out before the clock is checked, so even a zero
        // timeout can return one.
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
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to stop.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_pending.append(chunk, static_cast<size_t>(got));
    }
    return std::nullopt;
}

int ChildProcess::ReadAnnouncedPort(std::chrono::milliseconds timeout,
                                    const std::regex& announcement) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // All lines share one deadline, so a chatty child cannot prolong the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = ReadLine(left);
        if (!line)
            return 0;
        std::smatch match;
        if (!std::regex_search(*line, match, announcement))
            continue;
        int port = 0;
        auto digits = match.str(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The whole group must be a number that fits an int: "8080" gives 8080, "80a" gives 0.
        return error == std::errc() && end == digits.data() + digits.size() ? port : 0;
    }
}

int ChildProcess::ReadAnnouncedPort(std::chrono::milliseconds timeout) {
    static const std::regex portLine(R"(^port (\d+)$)");
    return ReadAnnouncedPort(timeout, portLine);
}

void ChildProcess::Stop() {
    StopWithin(kStopGrace);
}

bool ChildProcess::StopWithin(std::chrono::milliseconds timeout) {
    // The system may reuse a reaped child's id, so a signal now could hit an unrelated process.
    if (m_pid <= 0 || m_reaped)
        return true;
    ::kill(m_pid, SIGTERM);
    if (WaitUntil(timeout, [this] { return HasExited(); }))
        return true;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return false;
}

} // namespace pelmo

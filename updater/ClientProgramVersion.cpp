#include "updater/ClientProgramVersion.h"

#include "updater/VersionOrder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelmo {

namespace {

constexpr std::chrono::seconds kAnswerTime{5};
constexpr size_t kMostOutput = 4096;

// What the program writes on standard output until it closes it, within the
// answer time; nothing when it cannot be started or takes longer.
std::optional<std::string> OutputOf(const std::string& program, const char* option) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string name = program.substr(program.rfind('/') + 1);
    char* argv[] = {name.data(), const_cast<char*>(option), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    bool ended = false;
    while (!ended && text.size() < kMostOutput) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[512];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            ended = true;
        else
            text.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> ClientProgramVersion(const std::string& clientPath) {
    auto text = OutputOf(clientPath, "--version");
    if (!text)
        return std::nullopt;
    // "NAME (pelmo) VERSION\n": the first line's last word.
    const std::string line = text->substr(0, text->find('\n'));
    if (line.find(" (pelmo) ") == std::string::npos)
        return std::nullopt;
    std::string version = line.substr(line.rfind(' ') + 1);
    if (version.empty())
        return std::nullopt;
    return version;
}

bool IsNewerClient(const std::string& candidate, const std::string& other) {
    const auto candidateVersion = ClientProgramVersion(candidate);
    if (!candidateVersion)
        return false;
    const auto otherVersion = ClientProgramVersion(other);
    return !otherVersion || CompareVersions(*candidateVersion, *otherVersion) > 0;
}

} // namespace pelmo

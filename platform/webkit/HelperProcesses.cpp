#include "platform/webkit/HelperProcesses.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {

namespace {

struct ProcessState {
    bool exists = false;
    char state = 0;
    pid_t parent = 0;
};

ProcessState ReadState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return {};
    // The command name, in parentheses, may hold any character.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return {};
    ProcessState result;
    result.exists = true;
    result.state = text[close + 2];
    result.parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    return result;
}

std::vector<pid_t> LiveChildren() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const ProcessState state = ReadState(static_cast<pid_t>(pid));
        if (state.exists && state.parent == self && state.state != 'Z' && state.state != 'X')
            children.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return children;
}

// An ended child stays a zombie until someone reaps it; it has ended.
bool Ended(pid_t pid) {
    const ProcessState state = ReadState(pid);
    return !state.exists || state.parent != getpid() || state.state == 'Z' || state.state == 'X';
}

bool AllEnded(const std::vector<pid_t>& children) {
    for (pid_t child : children)
        if (!Ended(child))
            return false;
    return true;
}

} // namespace

void EndHelperProcesses(std::chrono::milliseconds grace) {
    const std::vector<pid_t> children = LiveChildren();
    for (pid_t child : children)
        kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!AllEnded(children) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (pid_t child : children)
        if (!Ended(child))
            kill(child, SIGKILL);
}

} // namespace pelmo

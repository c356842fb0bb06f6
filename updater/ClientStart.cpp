#include "updater/ClientStart.h"

#include <spawn.h>
#include <string_view>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace pelmo {

namespace {

std::string_view KeyOf(std::string_view assignment) {
    return assignment.substr(0, assignment.find('='));
}

bool IsReplaced(std::string_view assignment, const std::vector<std::string>& settings) {
    for (const std::string& setting : settings)
        if (KeyOf(setting) == KeyOf(assignment))
            return true;
    return false;
}

} // namespace

bool StartClient(const std::string& clientPath, const std::vector<std::string>& settings) {
    if (clientPath.empty())
        return false;
    std::string name = clientPath.substr(clientPath.rfind('/') + 1);
    std::vector<char*> argv{name.data(), nullptr};
    std::vector<std::string> own(settings);
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!IsReplaced(*entry, settings))
            environment.push_back(*entry);
    for (std::string& setting : own)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, clientPath.c_str(), nullptr, nullptr, argv.data(),
                       environment.data()) == 0;
}

} // namespace pelmo

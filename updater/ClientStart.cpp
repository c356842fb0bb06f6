#include "updater/ClientStart.h"

#include <spawn.h>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace pelmo {

bool StartClient(const std::string& clientPath) {
    if (clientPath.empty())
        return false;
    std::string name = clientPath.substr(clientPath.rfind('/') + 1);
    std::vector<char*> argv{name.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, clientPath.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

} // namespace pelmo

/*
 * Works out folder paths from environment variables, the password database and /proc/self/exe,
 * without creating anything. The XDG-based folders go through XdgFolder, which falls back to a
 * path below HomeFolder; the program's name and folder are cut out of ProgramPath. Nothing is
 * cached, so a changed variable shows in the next call's result.
 */
#include "common/folders/Folders.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pelmo {

namespace {

// An unset variable and an empty one both come back as an empty string, so callers fall back in
// either case.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    // Stops at one character so that "/" stays "/", while "/data//" becomes "/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// XDG says relative values are invalid and must be ignored.
std::string XdgFolder(const char* variable, std::string_view fallbackBelowHome) {
    std::string value = EnvironmentValue(variable);
    if (!value.empty() && value.front() == '/')
        return WithoutTrailingSlash(value);
    return WithoutTrailingSlash(HomeFolder()) + "/" + std::string(fallbackBelowHome);
}

} // namespace

std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string ProgramPath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink cuts a long path silently and adds no terminator. A result that fills the
        // buffer may have been cut, so it is read again into twice the space.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    std::string path = ProgramPath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramName() {
    std::string path = ProgramPath();
    if (path.empty())
        return "pelmo";
    std::string name = path.substr(path.rfind('/') + 1);
    // A dot in first place is no extension: "client.bin" gives "client", but ".client" stays
    // whole.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string UserDataFolder() {
    std::string appData = EnvironmentValue("APPDATA");
    if (!appData.empty())
        return WithoutTrailingSlash(appData) + "/pelmodata";
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/pelmodata";
}

std::string UserProgramFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/pelmo/program";
}

std::string SettingsFolder() {
    return UserDataFolder() + "/sz";
}

std::string UserConfigFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string RunLogFolder(const std::string& logDirSetting) {
    if (!logDirSetting.empty())
        return WithoutTrailingSlash(logDirSetting);
    return XdgFolder("XDG_STATE_HOME", ".local/state") + "/pelmo";
}

} // namespace pelmo

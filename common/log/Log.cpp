/*
 * Appends one formatted line per call to the run log, opening and closing the file each time.
 * WriteLine takes the lock, settles the path, makes the folder, builds the line and hands it to
 * AppendWhole. The folder is the one given to SetLogFolder or, while that is empty, is looked up
 * again from the settings on each call.
 */
#include "common/log/Log.h"

#include "common/files/MakeDirs.h"
#include "common/folders/Folders.h"
#include "common/settings/Settings.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr const char* LogFileName = "RunLog.log";

std::string TimeText(std::time_t now) {
    std::tm local{};
    // localtime_r fills the caller's own tm, where localtime would use a buffer shared by all
    // threads. If the conversion fails the time is empty, but the line is still written.
    if (!localtime_r(&now, &local))
        return {};
    char text[128];
    size_t length = std::strftime(text, sizeof text, "%Y/%m/%d  %H:%M:%S", &local);
    return std::string(text, length);
}

std::string FormatLine(std::string_view time, std::string_view message,
                       std::optional<std::string_view> function, int code) {
    std::string line;
    // Only a size hint, with 64 bytes for separators, function and code; a longer line makes the
    // string grow.
    line.reserve(time.size() + message.size() + 64);
    line.append(time).append(" - ").append(message).append(".\t");
    if (function)
        line.append("[").append(*function).append("]\t");
    line.append("[").append(std::to_string(code)).append("]\n");
    return line;
}

// One write(2) on an O_APPEND descriptor: the line lands whole at the end even
// when another process appends too.
bool AppendWhole(const std::string& path, const std::string& line) {
    // The log names pupils' uids: for the user alone.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ssize_t written;
    // Repeats only a call that was interrupted before writing anything. After a short write the
    // rest is not appended, since another process's line could already stand in between; the
    // caller gets false.
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    close(fd);
    return written == static_cast<ssize_t>(line.size());
}

} // namespace

void CLog::SetLogFolder(std::string folder) {
    std::lock_guard lock(m_lock);
    m_folder = std::move(folder);
}

std::string CLog::LogFolder() const {
    if (!m_folder.empty())
        return m_folder;
    return RunLogFolder(Settings::FromEnvironment().logDir);
}

std::string CLog::LogPath() const {
    std::string folder = LogFolder();
    if (folder.empty())
        return {};
    if (folder.back() != '/')
        folder += '/';
    return folder + LogFileName;
}

int CLog::WriteLine(std::string_view message, std::optional<std::string_view> function, int code) {
    std::lock_guard lock(m_lock);
    std::time_t now = std::time(nullptr);
    if (message.empty())
        return 0;
    std::string path = LogPath();
    if (path.empty())
        return 0;
    MakePrivateDirs(std::filesystem::path(path).parent_path().string());
    std::string line = FormatLine(TimeText(now), message, function, code);
    return AppendWhole(path, line) ? 1 : 0;
}

void CLog::DeleteLogFile() {
    std::string path = LogPath();
    if (!path.empty())
        unlink(path.c_str());
}

} // namespace pelmo

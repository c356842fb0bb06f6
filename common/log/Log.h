#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// The run log "RunLog.log": one line per failure of the local content server,
// each appended whole and on disk when WriteLine returns (the file is opened
// and closed for every line). Any thread may write.
class CLog {
public:
    CLog() = default;
    // Another program's log beside the run log (the updater's, which the
    // client's start would otherwise empty).
    explicit CLog(std::string fileName) : m_fileName(std::move(fileName)) {}
    virtual ~CLog() = default;

    // The folder that holds the log; empty (the default) follows the
    // run-log folder setting (PELMO_LOG_DIR, else the XDG state folder).
    void SetLogFolder(std::string folder);
    std::string LogPath() const;

    // "<time> - <message>.\t[<function>]\t[<code>]\n", or without the function
    // part when none is given. 1 when the whole line was written, else 0; an
    // empty message writes nothing.
    int WriteLine(std::string_view message, std::optional<std::string_view> function, int code);
    int WriteLine(std::string_view message, int code) {
        return WriteLine(message, std::nullopt, code);
    }

    void DeleteLogFile();

private:
    std::string LogFolder() const;

    std::recursive_mutex m_lock;
    std::string m_folder;
    std::string m_fileName = "RunLog.log";
};

} // namespace pelmo

#pragma once

#include "client/upload/UploadJob.h"
#include "common/log/Log.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// One upload kept on disk: its folder holds the recording as "test.mp3" and
// the job ("job": uid, tid, enFlag, request path, time of the request).
struct OutboxEntry {
    std::string id; // sorts oldest first
    std::string folder;
    std::string uid;
    std::string tid;
    std::string enFlag = "0";
    int64_t created = 0; // seconds since 1970

    std::string RecordingPath() const { return folder + "/test.mp3"; }
    // The upload of this entry, reporting nowhere.
    UploadJob Job() const;
};

struct OutboxLimits {
    size_t maxEntries = 100;
    std::chrono::seconds maxAge = std::chrono::hours(24 * 30);
};

// The uploads that have not reached the upload host yet, one folder each in
// the outbox folder. An entry is written whole before it counts (built under
// a dot name and renamed), leaves only when its upload succeeded or when a
// limit drops it (logged), and is held by one sender at a time: within the
// process by a claim, across processes by an flock on its job file.
// Any thread.
class Outbox {
public:
    // logFolder: where RunLog.log goes; empty follows the run-log setting.
    explicit Outbox(std::string folder, std::string logFolder = {}, OutboxLimits limits = {});
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The per-user data folder's "outbox".
    static std::string DefaultFolder();

    const std::string& Folder() const { return m_folder; }

    // A new entry for the job with a copy of `recording` (none when it cannot
    // be read), claimed by the caller. Nothing when the entry cannot be
    // written. The oldest entries beyond the count limit are dropped.
    std::optional<OutboxEntry> Add(const UploadJob& job, const std::string& recording);

    // The entries no sender holds, oldest first, after dropping those beyond
    // the limits.
    std::vector<OutboxEntry> Pending();

    // Takes an entry for sending; false when another sender holds it or it
    // is gone.
    bool Claim(const OutboxEntry& entry);
    // Its upload failed: one run-log line with uid, tid and the reason; the
    // entry stays for a later attempt.
    void Keep(const OutboxEntry& entry, const std::string& reason, int code);
    // Its upload succeeded: the entry goes.
    void Remove(const OutboxEntry& entry);

    CLog& Log() { return m_log; }

private:
    std::optional<OutboxEntry> Read(const std::string& id) const;
    std::vector<std::string> CommittedIds() const;
    void Drop(const OutboxEntry& entry, const char* why);
    void RemoveStaleLeftovers();
    void Release(const std::string& id);
    std::string NewId();

    const std::string m_folder;
    const OutboxLimits m_limits;
    CLog m_log;
    std::mutex m_mutex;
    std::map<std::string, int> m_held; // id -> locked job file descriptor
    uint64_t m_sequence = 0;
};

// "uid=..., tid=..." with every control byte, quote and backslash escaped,
// so that a value cannot break a log line.
std::string DescribeUpload(const std::string& uid, const std::string& tid);

} // namespace pelmo

#include "client/upload/Outbox.h"

#include "client/upload/OutboxJob.h"
#include "common/files/FileBytes.h"
#include "common/files/MakeDirs.h"
#include "common/files/NewFiles.h"
#include "common/folders/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr const char* kJobFileName = "job";
constexpr const char* kRecordingFileName = "test.mp3";
// A half-built or half-removed entry this old belongs to no running sender.
constexpr int64_t kLeftoverSeconds = 3600;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A rename is certain to survive a power loss only once the folder itself has been synced. Failure
// is ignored: the entry is still usable.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// A path that cannot be examined gives 0, which the age test in RemoveStaleLeftovers takes for
// very old.
int64_t ModifiedAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A newline becomes \x0a and a quote becomes \". The loop uses unsigned char so that bytes from
// 0x80 up, as in UTF-8 text, are not negative and do not pass for control bytes.
void AppendQuoted(std::string& out, const std::string& value) {
    out += '"';
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

UploadJob OutboxEntry::Job() const {
    UploadJob job{uid, tid, enFlag, nullptr};
    job.recordingFile = RecordingPath();
    return job;
}

std::string DescribeUpload(const std::string& uid, const std::string& tid) {
    std::string out = "uid=";
    AppendQuoted(out, uid);
    out += ", tid=";
    AppendQuoted(out, tid);
    return out;
}

Outbox::Outbox(std::string folder, std::string logFolder, OutboxLimits limits)
    : m_folder(std::move(folder)), m_limits(limits) {
    m_log.SetLogFolder(std::move(logFolder));
}

// Gives up the locks but leaves the entries on disk, where a later sender can claim them.
Outbox::~Outbox() {
    for (const auto& [id, fd] : m_held)
        close(fd);
}

std::string Outbox::DefaultFolder() {
    return UserDataFolder() + "/outbox";
}

// Seconds and nanoseconds are padded to a fixed width, so sorting ids as text sorts them by time.
// The process id and the sequence keep ids apart when the clock reads the same: second 1700000000,
// nanosecond 5, process 42 and sequence 1 give "1700000000000000005-42-000001".
std::string Outbox::NewId() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t sequence;
    {
        std::lock_guard lock(m_mutex);
        sequence = ++m_sequence;
    }
    char id[80];
    std::snprintf(id, sizeof id, "%010lld%09ld-%d-%06llu", static_cast<long long>(now.tv_sec),
                  now.tv_nsec, static_cast<int>(getpid()),
                  static_cast<unsigned long long>(sequence));
    return id;
}

std::optional<OutboxEntry> Outbox::Add(const UploadJob& job, const std::string& recording) {
    MakePrivateDirs(m_folder);
    const std::string id = NewId();
    const std::string part = m_folder + "/." + id + ".part";
    if (mkdir(part.c_str(), 0700) != 0)
        return std::nullopt;
    const int64_t created = Now();
    const std::string jobPath = part + "/" + kJobFileName;
    if (CopyRegularFile(recording, part + "/" + kRecordingFileName) == CopyResult::Failed ||
        !WriteNewFile(jobPath, FormatOutboxJob(job, created))) {
        RemoveTree(part);
        return std::nullopt;
    }
    int fd = open(jobPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            close(fd);
        RemoveTree(part);
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        m_held[id] = fd;
    }
    const std::string folder = m_folder + "/" + id;
    if (rename(part.c_str(), folder.c_str()) != 0) {
        Release(id);
        RemoveTree(part);
        return std::nullopt;
    }
    SyncFolder(m_folder);
    Pending(); // keeps the count within its limit
    return OutboxEntry{id, folder, job.uid, job.tid, job.enFlag, created};
}

// Dot names are entries still being built. lstat keeps symbolic links out, even those that point
// to folders.
std::vector<std::string> Outbox::CommittedIds() const {
    std::vector<std::string> ids;
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return ids;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat info {};
        if (lstat((m_folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ids.push_back(name);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<OutboxEntry> Outbox::Read(const std::string& id) const {
    const std::string folder = m_folder + "/" + id;
    auto text = ReadFileBytes(folder + "/" + kJobFileName);
    if (!text)
        return std::nullopt;
    auto job = ParseOutboxJob(*text);
    if (!job)
        return std::nullopt;
    return OutboxEntry{id, folder, job->uid, job->tid, job->enFlag, job->created};
}

// Entries half built or half removed by a sender that died; none that a
// running sender could still be working on.
void Outbox::RemoveStaleLeftovers() {
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    const int64_t now = Now();
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = m_folder + "/" + name;
        if (now - ModifiedAt(path) < kLeftoverSeconds)
            continue;
        const bool part = name[0] == '.' && name.ends_with(".part");
        const bool unreadable = name[0] != '.' && !Read(name);
        if (part || unreadable)
            stale.push_back(path);
    }
    closedir(dir);
    for (const auto& path : stale) {
        m_log.WriteLine("Unreadable upload removed from the outbox: " + path, "Outbox", 0);
        RemoveTree(path);
    }
}

std::vector<OutboxEntry> Outbox::Pending() {
    RemoveStaleLeftovers();
    std::vector<OutboxEntry> entries;
    size_t total = 0;
    for (const auto& id : CommittedIds()) {
        auto entry = Read(id);
        if (!entry)
            continue;
        // Held entries count towards the limit too, although they are not listed.
        ++total;
        std::lock_guard lock(m_mutex);
        // m_held knows only this process's claims. An entry held by another process can still be
        // listed, and Claim then refuses it.
        if (!m_held.contains(id))
            entries.push_back(std::move(*entry));
    }
    const int64_t oldest = Now() - static_cast<int64_t>(m_limits.maxAge.count());
    std::vector<OutboxEntry> kept;
    // Entries come oldest first, so the count limit takes the oldest. With 102 entries and a limit
    // of 100, two are dropped, total reaches 100 and the rest stay. An entry that cannot be
    // claimed is kept without lowering total, so the next one is tried instead. Claim locks
    // m_mutex itself, so the mutex must not be held here.
    for (auto& entry : entries) {
        const bool tooOld = entry.created < oldest;
        const bool tooMany = total > m_limits.maxEntries;
        if ((tooOld || tooMany) && Claim(entry)) {
            Drop(entry, tooOld ? "older than its age limit" : "beyond its count limit");
            --total;
            continue;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

bool Outbox::Claim(const OutboxEntry& entry) {
    std::lock_guard lock(m_mutex);
    if (m_held.contains(entry.id))
        return false;
    int fd = open((entry.folder + "/" + kJobFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // A sender that removed the entry after it was listed leaves it unlinked.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || info.st_nlink == 0) {
        close(fd);
        return false;
    }
    m_held[entry.id] = fd;
    return true;
}

void Outbox::Release(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto held = m_held.find(id);
    if (held == m_held.end())
        return;
    // Closing the descriptor is what drops the flock. An id that is not held is ignored above, so
    // releasing twice does no harm.
    close(held->second);
    m_held.erase(held);
}

void Outbox::Keep(const OutboxEntry& entry, const std::string& reason, int code) {
    m_log.WriteLine("Upload failed, kept in the outbox: " + DescribeUpload(entry.uid, entry.tid) +
                        ": " + reason,
                    "UploadWorker", code);
    Release(entry.id);
}

void Outbox::Remove(const OutboxEntry& entry) {
    // Unlinked while still locked, so that no other sender takes it meanwhile.
    unlink((entry.folder + "/" + kJobFileName).c_str());
    RemoveTree(entry.folder);
    Release(entry.id);
}

// The entry must already be claimed, as Remove deletes it without checking.
void Outbox::Drop(const OutboxEntry& entry, const char* why) {
    m_log.WriteLine("Upload dropped from the outbox, " + std::string(why) + ": " +
                        DescribeUpload(entry.uid, entry.tid),
                    "Outbox", 0);
    Remove(entry);
}

} // namespace pelmo

#pragma once

#include "common/files/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace pelmo {

// Cache files served lately, kept open so that a name asked for again costs
// one stat instead of an open, a stat and a close. Each use checks that the
// name still leads to the very file held (a regular file of the same device
// and inode; while it is held its inode cannot be reused), so a newer copy
// renamed over it, or a deleted one, is opened afresh. A held file deleted
// (or replaced) behind the cache's back is let go at the next request of any
// file, checked at most once per sweep interval, so that it does not keep its
// disk space. Only descriptors are kept: every response reads its bytes from
// the file. Safe to use from many threads.
class OpenFileCache {
public:
    struct File {
        std::shared_ptr<const FileDescriptor> descriptor;
        uint64_t size = 0; // as the name's stat found it now
    };

    static constexpr std::chrono::milliseconds kSweepInterval{100};

    // Holds at most capacity files; 0 holds none.
    explicit OpenFileCache(size_t capacity,
                           std::chrono::milliseconds sweepInterval = kSweepInterval);

    // The file held for path while path still leads to it. A file that the
    // name no longer leads to is let go.
    std::optional<File> Find(const std::string& path);
    // Holds file, just opened from path as a regular file with status,
    // letting the least recently used one go when full.
    void Keep(const std::string& path, std::shared_ptr<const FileDescriptor> file,
              const struct stat& status);
    // Lets every file go, so that files deleted from the cache do not keep
    // their disk space.
    void Clear();

    size_t Capacity() const { return m_capacity; }

private:
    struct Entry {
        std::string path;
        std::shared_ptr<const FileDescriptor> file;
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t lastUse = 0;
    };

    // Under the lock: the entry for path, or the end.
    std::vector<Entry>::iterator EntryFor(const std::string& path);
    void Forget(const std::string& path, const std::shared_ptr<const FileDescriptor>& file);
    // Lets go the held files that no name leads to any more, when a sweep is due.
    void LetDeletedFilesGo();

    const size_t m_capacity;
    const std::chrono::milliseconds m_sweepInterval;
    // steady_clock ticks: checked by every request without the lock.
    std::atomic<std::chrono::steady_clock::rep> m_lastSweep;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_uses = 0;
};

} // namespace pelmo

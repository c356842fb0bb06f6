#include "client/server/OpenFileCache.h"

#include <algorithm>
#include <sys/stat.h>

namespace pelmo {

OpenFileCache::OpenFileCache(size_t capacity, std::chrono::milliseconds sweepInterval)
    : m_capacity(capacity), m_sweepInterval(sweepInterval),
      m_lastSweep(std::chrono::steady_clock::now().time_since_epoch().count()) {
    m_entries.reserve(capacity);
}

std::optional<OpenFileCache::File> OpenFileCache::Find(const std::string& path) {
    if (m_capacity == 0)
        return std::nullopt;
    LetDeletedFilesGo();
    std::shared_ptr<const FileDescriptor> file;
    dev_t device;
    ino_t inode;
    {
        std::lock_guard lock(m_mutex);
        auto entry = EntryFor(path);
        if (entry == m_entries.end())
            return std::nullopt;
        entry->lastUse = ++m_uses;
        file = entry->file;
        device = entry->device;
        inode = entry->inode;
    }
    // The name as a fetch or a clearing left it, resolved as the root's own
    // path is: only the same inode is the file held.
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != device ||
        now.st_ino != inode) {
        Forget(path, file);
        return std::nullopt;
    }
    return File{std::move(file), static_cast<uint64_t>(now.st_size)};
}

void OpenFileCache::Keep(const std::string& path, std::shared_ptr<const FileDescriptor> file,
                         const struct stat& status) {
    if (m_capacity == 0 || !file || !S_ISREG(status.st_mode))
        return;
    LetDeletedFilesGo();
    std::lock_guard lock(m_mutex);
    Entry fresh{path, std::move(file), status.st_dev, status.st_ino, ++m_uses};
    auto same = EntryFor(path);
    if (same != m_entries.end()) {
        *same = std::move(fresh);
        return;
    }
    if (m_entries.size() < m_capacity) {
        m_entries.push_back(std::move(fresh));
        return;
    }
    auto oldest =
        std::min_element(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    *oldest = std::move(fresh);
}

void OpenFileCache::Clear() {
    std::vector<Entry> gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_entries);
        m_entries.reserve(m_capacity);
    }
    // Closed outside the lock.
}

std::vector<OpenFileCache::Entry>::iterator OpenFileCache::EntryFor(const std::string& path) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& e) { return e.path == path; });
}

void OpenFileCache::Forget(const std::string& path,
                           const std::shared_ptr<const FileDescriptor>& file) {
    std::shared_ptr<const FileDescriptor> gone;
    std::lock_guard lock(m_mutex);
    auto entry = EntryFor(path);
    if (entry == m_entries.end() || entry->file != file)
        return;
    gone = std::move(entry->file);
    m_entries.erase(entry);
}

void OpenFileCache::LetDeletedFilesGo() {
    using std::chrono::steady_clock;
    const steady_clock::rep now = steady_clock::now().time_since_epoch().count();
    const steady_clock::rep interval =
        std::chrono::duration_cast<steady_clock::duration>(m_sweepInterval).count();
    steady_clock::rep last = m_lastSweep.load(std::memory_order_relaxed);
    // One sweep per interval, by the request that claims it.
    if (now - last < interval || !m_lastSweep.compare_exchange_strong(last, now))
        return;
    std::vector<std::shared_ptr<const FileDescriptor>> held;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_entries)
            held.push_back(entry.file);
    }
    // A file with no link left is one that a deletion or a rename over it
    // took from the cache folder: only its descriptor still holds it.
    std::vector<std::shared_ptr<const FileDescriptor>> deleted;
    for (auto& file : held) {
        struct stat status;
        if (fstat(file->Get(), &status) == 0 && status.st_nlink == 0)
            deleted.push_back(std::move(file));
    }
    if (deleted.empty())
        return;
    std::vector<Entry> gone;
    {
        std::lock_guard lock(m_mutex);
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            if (std::find(deleted.begin(), deleted.end(), entry->file) == deleted.end()) {
                ++entry;
                continue;
            }
            gone.push_back(std::move(*entry));
            entry = m_entries.erase(entry);
        }
    }
    // Closed outside the lock, once the last response that reads one is sent.
}

} // namespace pelmo

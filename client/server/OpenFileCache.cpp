#include "client/server/OpenFileCache.h"

#include <algorithm>
#include <sys/stat.h>

namespace pelmo {

OpenFileCache::OpenFileCache(size_t capacity) : m_capacity(capacity) {
    m_entries.reserve(capacity);
}

std::optional<OpenFileCache::File> OpenFileCache::Find(const std::string& path) {
    if (m_capacity == 0)
        return std::nullopt;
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

} // namespace pelmo

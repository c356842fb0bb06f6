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
    Entry held;
    {
        std::lock_guard lock(m_mutex);
        auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& e) { return e.path == path; });
        if (entry == m_entries.end())
            return std::nullopt;
        entry->lastUse = ++m_uses;
        held = *entry;
    }
    // The name as a fetch or a clearing left it, resolved as the root's own
    // path is: only the same inode is the file held.
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != held.device ||
        now.st_ino != held.inode) {
        Forget(path, held.file);
        return std::nullopt;
    }
    return File{std::move(held.file), static_cast<uint64_t>(now.st_size)};
}

void OpenFileCache::Keep(const std::string& path, std::shared_ptr<const FileDescriptor> file) {
    struct stat status;
    if (m_capacity == 0 || !file || fstat(file->Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    std::lock_guard lock(m_mutex);
    Entry fresh{path, std::move(file), status.st_dev, status.st_ino, ++m_uses};
    auto same = std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const Entry& e) { return e.path == path; });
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

void OpenFileCache::Forget(const std::string& path,
                           const std::shared_ptr<const FileDescriptor>& file) {
    std::shared_ptr<const FileDescriptor> gone;
    std::lock_guard lock(m_mutex);
    auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& e) { return e.path == path && e.file == file; });
    if (entry == m_entries.end())
        return;
    gone = std::move(entry->file);
    m_entries.erase(entry);
}

} // namespace pelmo

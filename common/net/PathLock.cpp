/*
 * Keeps one process-wide table from path key to owning thread and depth, guarded by a single
 * mutex. The constructor waits until its key is free or owned by its own thread, then raises the
 * depth. The destructor lowers it, and the outermost one removes the entry and wakes the waiters.
 */
#include "common/net/PathLock.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace pelmo {

namespace {

struct Holder {
    std::thread::id owner;
    int depth = 0;
};

// The table of held paths; an entry exists only while its path is held.
struct PathLockTable {
    std::mutex mutex;
    std::condition_variable_any released;
    std::map<std::string, Holder> held;
};

PathLockTable& Table() {
    static PathLockTable table;
    return table;
}

} // namespace

std::string LocalPathKey(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return absolute.lexically_normal().string();
}

ScopedPathLock::ScopedPathLock(const std::string& path, const std::stop_token& stop)
    : m_key(LocalPathKey(path)) {
    PathLockTable& table = Table();
    std::unique_lock lock(table.mutex);
    auto self = std::this_thread::get_id();
    // If a stop is requested, the wait returns the condition's current value, so a path that is
    // free at that moment is still taken.
    m_held = table.released.wait(lock, stop, [&] {
        auto entry = table.held.find(m_key);
        return entry == table.held.end() || entry->second.owner == self;
    });
    if (!m_held)
        return;
    Holder& holder = table.held[m_key];
    holder.owner = self;
    ++holder.depth;
}

ScopedPathLock::~ScopedPathLock() {
    if (!m_held)
        return;
    PathLockTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto entry = table.held.find(m_key);
    if (entry == table.held.end())
        return;
    if (--entry->second.depth > 0)
        return;
    table.held.erase(entry);
    // Waiters for all paths share this condition variable; waking just one could pick a thread
    // whose path is still held.
    table.released.notify_all();
}

} // namespace pelmo

#pragma once

#include <stop_token>
#include <string>

namespace pelmo {

// One name per file for the locks: absolute and lexically normal.
std::string LocalPathKey(const std::string& path);

// Holds the process-wide lock of one local path for the object's lifetime:
// two holders of the same path never run at once, different paths never wait
// for each other. The same thread may take a path it already holds. A stop
// requested while it waits ends the wait without the lock.
class ScopedPathLock {
public:
    explicit ScopedPathLock(const std::string& path, const std::stop_token& stop = {});
    ~ScopedPathLock();
    ScopedPathLock(const ScopedPathLock&) = delete;
    ScopedPathLock& operator=(const ScopedPathLock&) = delete;

    bool IsHeld() const { return m_held; }

private:
    std::string m_key;
    bool m_held = false;
};

} // namespace pelmo

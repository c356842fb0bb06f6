#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace pelmo {

// At most one run-log line per key and interval, so that a peer that keeps
// trying cannot fill the log. Any thread may ask.
class LogThrottle {
public:
    explicit LogThrottle(std::chrono::steady_clock::duration interval = std::chrono::minutes(1))
        : m_interval(interval) {}

    // True when nothing was logged for key within the interval before now;
    // the line is then counted as written.
    bool Allows(uint64_t key,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    std::chrono::steady_clock::duration m_interval;
    std::mutex m_lock;
    std::map<uint64_t, std::chrono::steady_clock::time_point> m_lastLine;
};

} // namespace pelmo

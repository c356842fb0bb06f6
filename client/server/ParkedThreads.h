#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pelmo {

// Threads that run a task each and then wait for the next: a task seldom
// waits for a new thread's first run, which on this kind of machine takes
// longer than waking one that waits. At most `most` threads.
class ParkedThreads {
public:
    explicit ParkedThreads(size_t most) : m_most(most) {}
    // Runs what was given, then ends every thread.
    ~ParkedThreads();
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    // Ready once task has run; none when no thread could be had for it.
    std::optional<std::future<void>> Run(std::function<void()> task);

private:
    void Work();

    const size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::packaged_task<void()>> m_tasks;
    size_t m_waiting = 0;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

} // namespace pelmo

#include "client/server/ParkedThreads.h"

#include <system_error>

namespace pelmo {

ParkedThreads::~ParkedThreads() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::optional<std::future<void>> ParkedThreads::Run(std::function<void()> task) {
    std::packaged_task<void()> work(std::move(task));
    std::future<void> done = work.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_ending)
            return std::nullopt;
        if (m_waiting <= m_tasks.size()) {
            if (m_threads.size() >= m_most)
                return std::nullopt;
            try {
                m_threads.emplace_back(&ParkedThreads::Work, this);
            } catch (const std::system_error&) {
                return std::nullopt;
            }
        }
        m_tasks.push_back(std::move(work));
    }
    m_changed.notify_one();
    return done;
}

void ParkedThreads::Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_waiting;
        m_changed.wait(lock, [this] { return !m_tasks.empty() || m_ending; });
        --m_waiting;
        if (m_tasks.empty())
            return;
        std::packaged_task<void()> work = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace pelmo

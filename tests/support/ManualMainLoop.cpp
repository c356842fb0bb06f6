/*
 * Runs posted tasks and timeouts on the thread that drives the loop, under a virtual clock.
 * m_mutex guards only m_tasks, so Post may come from another thread, while the timeouts and m_now
 * have no lock and belong to the driving thread.
 */
#include "tests/support/ManualMainLoop.h"

namespace pelmo {

void ManualMainLoop::Post(Task task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_posted.notify_all();
}

IMainLoop::TimeoutId ManualMainLoop::AddTimeout(unsigned periodMs, Tick tick) {
    TimeoutId id = m_nextId++;
    m_timeouts[id] = {m_now + periodMs, periodMs, std::make_shared<Tick>(std::move(tick))};
    return id;
}

void ManualMainLoop::RemoveTimeout(TimeoutId id) {
    m_timeouts.erase(id);
}

bool ManualMainLoop::RunOneTask() {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    // Runs after the lock is released, so the task can itself call Post without a deadlock.
    task();
    return true;
}

int ManualMainLoop::RunPending() {
    int count = 0;
    while (RunOneTask())
        ++count;
    return count;
}

void ManualMainLoop::Advance(std::chrono::milliseconds by) {
    const int64_t end = m_now + by.count();
    RunPending();
    for (;;) {
        auto next = m_timeouts.end();
        // The map is ordered by id and the comparison is strict, so of timeouts due at the same
        // time the lowest id fires first.
        for (auto it = m_timeouts.begin(); it != m_timeouts.end(); ++it)
            if (it->second.due <= end &&
                (next == m_timeouts.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_timeouts.end())
            break;
        m_now = next->second.due;
        TimeoutId id = next->first;
        auto tick = next->second.tick; // the tick may remove its own timeout
        // Set before the tick runs, since the tick may erase this entry. A period of 100 with
        // Advance(250) from 0 fires at 100 and 200; a period of 0 counts as 1, or the loop would
        // never pass this moment.
        next->second.due += next->second.period ? next->second.period : 1;
        bool again = (*tick)();
        if (!again)
            m_timeouts.erase(id);
        RunPending();
    }
    m_now = end;
}

bool ManualMainLoop::WaitForPost(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [this] { return !m_tasks.empty(); });
}

} // namespace pelmo

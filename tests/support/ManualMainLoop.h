#pragma once

#include "common/mainloop/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace pelmo {

// A main loop that the test drives by hand, on a virtual clock: posted tasks
// run when the test runs them, timeouts fire when the test advances the time.
class ManualMainLoop final : public IMainLoop {
public:
    void Post(Task task) override;
    TimeoutId AddTimeout(unsigned periodMs, Tick tick) override;
    void RemoveTimeout(TimeoutId id) override;

    // Runs posted tasks (and the tasks they post) until none is left.
    // Returns how many ran.
    int RunPending();

    // Moves the virtual clock forward, firing due timeouts in time order and
    // running posted tasks before and after each.
    void Advance(std::chrono::milliseconds by);

    // Blocks in real time until a task is posted (from any thread) or the
    // wait ends; true when a task is waiting.
    bool WaitForPost(std::chrono::milliseconds timeout);

    std::chrono::milliseconds Now() const { return std::chrono::milliseconds(m_now); }
    size_t ActiveTimeouts() const { return m_timeouts.size(); }

private:
    struct Timeout {
        int64_t due;
        unsigned period;
        std::shared_ptr<Tick> tick;
    };

    bool RunOneTask();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Task> m_tasks;
    std::map<TimeoutId, Timeout> m_timeouts;
    TimeoutId m_nextId = 1;
    int64_t m_now = 0;
};

} // namespace pelmo

/*
 * Maps the owner's timer numbers to timeouts of the main loop, at most one per number. Start kills
 * the number's old timeout before it adds the new one. The ticks capture this, so the destructor
 * removes the timeouts still in the map.
 */
#include "common/mainloop/WindowTimers.h"

namespace pelmo {

WindowTimers::WindowTimers(IMainLoop& loop) : m_loop(loop) {}

WindowTimers::~WindowTimers() {
    for (auto& [id, timeout] : m_timers)
        m_loop.RemoveTimeout(timeout);
}

void WindowTimers::SetTimer(unsigned timerId, unsigned periodMs, Handler handler) {
    Start(timerId, periodMs, std::move(handler), false);
}

void WindowTimers::SetOneShotTimer(unsigned timerId, unsigned delayMs, Handler handler) {
    Start(timerId, delayMs, std::move(handler), true);
}

void WindowTimers::Start(unsigned timerId, unsigned periodMs, Handler handler, bool once) {
    KillTimer(timerId);
    auto timeout = m_loop.AddTimeout(periodMs, [this, timerId, handler = std::move(handler), once] {
        // Erased before the handler runs: IsRunning is already false inside it, and a timer it
        // restarts under the same number stays in the map.
        if (once)
            m_timers.erase(timerId);
        // The handler may kill or restart this very timer; copy it first.
        Handler call = handler;
        call(timerId);
        return !once;
    });
    m_timers[timerId] = timeout;
}

void WindowTimers::KillTimer(unsigned timerId) {
    auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return;
    m_loop.RemoveTimeout(it->second);
    m_timers.erase(it);
}

bool WindowTimers::IsRunning(unsigned timerId) const {
    return m_timers.contains(timerId);
}

} // namespace pelmo

#pragma once

#include "common/mainloop/MainLoop.h"

#include <functional>
#include <map>

namespace pelmo {

// Window-style timers: numbered by the owner, periodic until killed, and a
// second SetTimer with the same id restarts it. Main thread only.
class WindowTimers {
public:
    using Handler = std::function<void(unsigned timerId)>;

    explicit WindowTimers(IMainLoop& loop);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    void SetTimer(unsigned timerId, unsigned periodMs, Handler handler);
    // Fires once, then forgets the id.
    void SetOneShotTimer(unsigned timerId, unsigned delayMs, Handler handler);
    void KillTimer(unsigned timerId);
    bool IsRunning(unsigned timerId) const;

private:
    void Start(unsigned timerId, unsigned periodMs, Handler handler, bool once);

    IMainLoop& m_loop;
    std::map<unsigned, IMainLoop::TimeoutId> m_timers;
};

} // namespace pelmo

#pragma once

#include <functional>

namespace pelmo {

// The main (user-interface) thread's event loop, as the portable code sees it.
// Device events, finished uploads and timers all arrive through it, in order.
class IMainLoop {
public:
    using TimeoutId = unsigned;
    using Task = std::function<void()>;
    // Returns false to stop the timeout.
    using Tick = std::function<bool()>;

    virtual ~IMainLoop() = default;

    // Any thread: runs the task on the main thread; tasks run in posting order.
    virtual void Post(Task task) = 0;

    // Main thread only: calls tick every periodMs until it returns false or
    // the timeout is removed. Never returns 0.
    virtual TimeoutId AddTimeout(unsigned periodMs, Tick tick) = 0;

    // Main thread only: removing an unknown or finished timeout does nothing.
    virtual void RemoveTimeout(TimeoutId id) = 0;
};

} // namespace pelmo

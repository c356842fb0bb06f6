#pragma once

#include "common/mainloop/MainLoop.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace pelmo {

// IMainLoop on the thread-default GLib main context of the creating thread
// (the global default context on the main thread, which GTK also uses).
class GLibMainLoop final : public IMainLoop {
public:
    GLibMainLoop();
    ~GLibMainLoop() override;
    GLibMainLoop(const GLibMainLoop&) = delete;
    GLibMainLoop& operator=(const GLibMainLoop&) = delete;

    void Post(Task task) override;
    TimeoutId AddTimeout(unsigned periodMs, Tick tick) override;
    void RemoveTimeout(TimeoutId id) override;

    // Runs until Quit, which any thread may call.
    void Run();
    void Quit();

    // Installs SIGINT and SIGTERM handlers that quit the loop.
    void QuitOnTerminationSignals();

private:
    static int DrainPosted(void* data);

    GMainContext* m_context;
    GMainLoop* m_loop;
    std::mutex m_postMutex;
    std::deque<Task> m_posted;
    // One idle source drains the whole queue; set while one is attached.
    GSource* m_drainSource = nullptr;
    std::map<TimeoutId, unsigned> m_timeouts; // our id -> GLib source id
    std::vector<unsigned> m_signalSources;
    TimeoutId m_nextId = 1;
};

} // namespace pelmo

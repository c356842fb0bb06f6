/*
 * Runs timeouts, posted tasks and termination signals as GLib sources on the context that was the
 * thread's default at construction. Post queues a task under a mutex and attaches an idle source,
 * whose callback DrainPosted runs the waiting batch on the loop. Timeout ids are the class's own,
 * and m_timeouts maps them to GLib source ids until a tick returns false or RemoveTimeout is
 * called. The destructor destroys the sources before it releases the loop and context, because
 * their callbacks point into this object or at the loop.
 */
#include "platform/glib/GLibMainLoop.h"

#include <csignal>
#include <glib-unix.h>
#include <glib.h>

namespace pelmo {

namespace {

struct TimeoutData {
    IMainLoop::Tick tick;
    std::map<IMainLoop::TimeoutId, unsigned>* timeouts;
    IMainLoop::TimeoutId id;
};

gboolean OnTimeout(gpointer data) {
    auto* timeout = static_cast<TimeoutData*>(data);
    // Keep the tick alive while it runs: it may remove its own timeout.
    IMainLoop::Tick tick = timeout->tick;
    if (tick())
        return G_SOURCE_CONTINUE;
    // If the tick removed its own timeout, there is nothing left to erase. GLib holds the callback
    // data until the dispatch ends, so it can still be read here.
    timeout->timeouts->erase(timeout->id);
    return G_SOURCE_REMOVE;
}

void DeleteTimeout(gpointer data) {
    delete static_cast<TimeoutData*>(data);
}

gboolean OnTerminationSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // The source stays attached, so a repeated signal quits the loop again instead of taking its
    // default action.
    return G_SOURCE_CONTINUE;
}

} // namespace

GLibMainLoop::GLibMainLoop()
    : m_context(g_main_context_ref_thread_default()), m_loop(g_main_loop_new(m_context, FALSE)) {}

GLibMainLoop::~GLibMainLoop() {
    for (auto& [id, source] : m_timeouts)
        if (GSource* s = g_main_context_find_source_by_id(m_context, source))
            g_source_destroy(s);
    for (unsigned source : m_signalSources)
        if (GSource* s = g_main_context_find_source_by_id(m_context, source))
            g_source_destroy(s);
    {
        std::lock_guard lock(m_postMutex);
        if (m_drainSource) {
            g_source_destroy(m_drainSource);
            g_source_unref(m_drainSource);
            m_drainSource = nullptr;
        }
        // Tasks still queued are discarded without being run.
        m_posted.clear();
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void GLibMainLoop::Post(Task task) {
    std::lock_guard lock(m_postMutex);
    m_posted.push_back(std::move(task));
    // A source already attached will take this task as well: three posts before the loop gets to
    // run share one source.
    if (m_drainSource)
        return;
    m_drainSource = g_idle_source_new();
    // Idle sources start at a lower priority, at which busy timeouts could hold posted tasks back.
    g_source_set_priority(m_drainSource, G_PRIORITY_DEFAULT);
    g_source_set_callback(m_drainSource, &GLibMainLoop::DrainPosted, this, nullptr);
    g_source_attach(m_drainSource, m_context);
}

int GLibMainLoop::DrainPosted(void* data) {
    auto* self = static_cast<GLibMainLoop*>(data);
    std::deque<Task> batch;
    {
        std::lock_guard lock(self->m_postMutex);
        // Taking the batch out lets the tasks run without the mutex, so a task may call Post. As
        // m_drainSource is cleared under the same lock, that call attaches a new source and its
        // task runs in a later dispatch.
        batch.swap(self->m_posted);
        g_source_unref(self->m_drainSource);
        self->m_drainSource = nullptr;
    }
    for (auto& task : batch)
        task();
    return G_SOURCE_REMOVE;
}

IMainLoop::TimeoutId GLibMainLoop::AddTimeout(unsigned periodMs, Tick tick) {
    TimeoutId id = m_nextId++;
    // The counter skips 0 when it wraps, so 0 is not handed out as an id.
    if (m_nextId == 0)
        m_nextId = 1;
    auto* data = new TimeoutData{std::move(tick), &m_timeouts, id};
    GSource* source = g_timeout_source_new(periodMs);
    g_source_set_callback(source, OnTimeout, data, DeleteTimeout);
    m_timeouts[id] = g_source_attach(source, m_context);
    // The context holds its own reference once the source is attached.
    g_source_unref(source);
    return id;
}

void GLibMainLoop::RemoveTimeout(TimeoutId id) {
    auto it = m_timeouts.find(id);
    if (it == m_timeouts.end())
        return;
    if (GSource* source = g_main_context_find_source_by_id(m_context, it->second))
        g_source_destroy(source);
    m_timeouts.erase(it);
}

void GLibMainLoop::Run() {
    g_main_loop_run(m_loop);
}

void GLibMainLoop::Quit() {
    g_main_loop_quit(m_loop);
}

void GLibMainLoop::QuitOnTerminationSignals() {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(signalNumber);
        g_source_set_callback(source, OnTerminationSignal, m_loop, nullptr);
        m_signalSources.push_back(g_source_attach(source, m_context));
        g_source_unref(source);
    }
}

} // namespace pelmo

#include "client/upload/UploadQueue.h"

#include "client/upload/CSendData.h"
#include "client/upload/Outbox.h"
#include "client/upload/UploadWorker.h"
#include "common/log/Log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace pelmo {

namespace {

// A refused upload would be refused at every attempt: one run-log line, and
// it leaves the outbox.
void NoteRefusal(CLog& runLog, Outbox* outbox, const OutboxEntry* entry, const UploadJob& job,
                 const UploadResult& result) {
    runLog.WriteLine("Upload refused, nothing sent: " + DescribeUpload(job.uid, job.tid) + ": " +
                         result.failure,
                     "UploadWorker", 0);
    if (outbox && entry)
        outbox->Remove(*entry);
}

// A whole answer means the host has the post, so it is not sent again; a
// status other than 2xx is worth a line for whoever runs the upload host.
void NoteDelivered(CLog& runLog, const UploadJob& job, const UploadResult& result) {
    if (result.code >= 200 && result.code <= 299)
        return;
    runLog.WriteLine("Upload delivered, not sent again, though the upload host answered HTTP "
                     "status " +
                         std::to_string(result.code) + ": " + DescribeUpload(job.uid, job.tid),
                     "UploadWorker", result.code);
}

} // namespace

struct UploadQueue::Task {
    UploadJob job;
    std::optional<OutboxEntry> entry; // held by this queue until its attempt ends
};

// Shared by the queue and its worker thread, which may outlive the queue.
// Finished messages go through it, so that none is posted once the queue is
// gone.
struct UploadQueue::State final : IUploadNotifyTarget {
    State(std::string host, std::shared_ptr<Outbox> box)
        : uploadHost(std::move(host)), outbox(std::move(box)) {}

    void PostUploadFinished(unsigned long wParam, long lParam) override {
        std::lock_guard lock(mutex);
        if (!closed && currentTarget)
            currentTarget->PostUploadFinished(wParam, lParam);
    }

    bool Idle() const { return !workerRunning && waiting.empty() && !flushWanted; }
    // The outbox's run log; without an outbox, the run-log setting's.
    CLog& RunLog() { return outbox ? outbox->Log() : ownLog; }

    const std::string uploadHost;
    const std::shared_ptr<Outbox> outbox;
    CSendData sendData; // used by the worker thread only
    CLog ownLog;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::deque<Task> waiting;
    IUploadNotifyTarget* currentTarget = nullptr;
    bool flushWanted = false;
    bool workerRunning = false;
    bool closed = false;
};

UploadQueue::UploadQueue(std::string uploadHost, std::shared_ptr<Outbox> outbox)
    : m_state(std::make_shared<State>(std::move(uploadHost), std::move(outbox))) {}

UploadQueue::~UploadQueue() {
    bool transferring = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        for (const Task& task : m_state->waiting)
            if (task.entry)
                m_state->outbox->Keep(*task.entry, "the client ended before it was sent", 0);
        m_state->waiting.clear();
        m_state->flushWanted = false;
        transferring = m_state->workerRunning;
    }
    if (!m_worker.joinable())
        return;
    // A transfer in progress may take its whole time-out: it goes on alone.
    if (transferring)
        m_worker.detach();
    else
        m_worker.join();
}

void UploadQueue::Start(const UploadJob& job) {
    Task task{job, std::nullopt};
    // A link is refused when it is sent, and never copied into the outbox.
    if (m_state->outbox && !IsSymbolicLink(job.recordingFile)) {
        task.entry = m_state->outbox->Add(job, job.recordingFile);
        if (task.entry)
            task.job.recordingFile = task.entry->RecordingPath();
        else
            m_state->outbox->Log().WriteLine(
                "Upload not kept in the outbox, it cannot be written: " +
                    DescribeUpload(job.uid, job.tid),
                "UploadQueue", 0);
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->waiting.push_back(std::move(task));
    }
    EnsureWorker();
}

void UploadQueue::FlushOutbox() {
    if (!m_state->outbox)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->flushWanted = true;
    }
    EnsureWorker();
}

void UploadQueue::EnsureWorker() {
    const std::shared_ptr<State>& state = m_state;
    std::unique_lock lock(state->mutex);
    if (state->workerRunning || state->closed)
        return;
    // The last worker has left its loop and ends at once.
    if (m_worker.joinable()) {
        lock.unlock();
        m_worker.join();
        lock.lock();
    }
    try {
        m_worker = std::thread(RunWorker, state);
        state->workerRunning = true;
    } catch (const std::system_error&) {
        // No thread: nothing can be sent now, but the movie still hears
        // that each upload ended, and the outbox keeps them.
        std::deque<Task> failed;
        failed.swap(state->waiting);
        state->flushWanted = false;
        lock.unlock();
        for (Task& task : failed) {
            if (task.entry)
                state->outbox->Keep(*task.entry, "no upload thread", 0);
            if (task.job.notifyWindow)
                task.job.notifyWindow->PostUploadFinished(1, 0);
        }
        state->idle.notify_all();
    }
}

size_t UploadQueue::Waiting() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting.size();
}

bool UploadQueue::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, timeout, [&] { return m_state->Idle(); });
}

void UploadQueue::RunWorker(std::shared_ptr<State> state) {
    for (;;) {
        std::unique_lock lock(state->mutex);
        if (!state->closed && !state->waiting.empty()) {
            Task task = std::move(state->waiting.front());
            state->waiting.pop_front();
            state->currentTarget = task.job.notifyWindow;
            lock.unlock();
            RunTask(*state, task);
            continue;
        }
        if (!state->closed && state->flushWanted) {
            state->flushWanted = false;
            lock.unlock();
            FlushPass(*state);
            continue;
        }
        state->workerRunning = false;
        state->currentTarget = nullptr;
        lock.unlock();
        state->idle.notify_all();
        return;
    }
}

void UploadQueue::RunTask(State& state, Task& task) {
    task.job.notifyWindow = &state;
    UploadWorker(&task.job, state.sendData, state.uploadHost, [&](const UploadResult& result) {
        if (result.refused) {
            NoteRefusal(state.RunLog(), state.outbox.get(), task.entry ? &*task.entry : nullptr,
                        task.job, result);
            return;
        }
        if (result.sent)
            NoteDelivered(state.RunLog(), task.job, result);
        if (!task.entry)
            return;
        if (!result.sent) {
            state.outbox->Keep(*task.entry, result.failure, result.code);
            return;
        }
        state.outbox->Remove(*task.entry);
        std::lock_guard lock(state.mutex);
        state.flushWanted = true; // the host answers again: send what waits
    });
}

// Oldest first; the movie's own uploads go ahead of the rest. An unreachable
// host ends the pass; an entry the host refused does not hold up the others.
void UploadQueue::FlushPass(State& state) {
    for (const OutboxEntry& entry : state.outbox->Pending()) {
        {
            std::lock_guard lock(state.mutex);
            if (state.closed)
                return;
            if (!state.waiting.empty()) {
                state.flushWanted = true;
                return;
            }
        }
        if (!state.outbox->Claim(entry))
            continue;
        const UploadResult result = SendUpload(entry.Job(), state.sendData, state.uploadHost);
        if (result.refused) {
            NoteRefusal(state.RunLog(), state.outbox.get(), &entry, entry.Job(), result);
            continue;
        }
        if (result.sent) {
            NoteDelivered(state.RunLog(), entry.Job(), result);
            state.outbox->Remove(entry);
            continue;
        }
        state.outbox->Keep(entry, result.failure, result.code);
        if (result.hostUnreachable)
            return;
    }
}

} // namespace pelmo

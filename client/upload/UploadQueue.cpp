#include "client/upload/UploadQueue.h"

#include "client/upload/CSendData.h"
#include "client/upload/UploadWorker.h"
#include "common/log/Log.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace pelmo {

// Shared by the queue and its worker thread, which may outlive the queue.
// Finished messages go through it, so that none is posted once the queue is
// gone.
struct UploadQueue::State final : IUploadNotifyTarget {
    State(std::string host, std::string logFolder) : uploadHost(std::move(host)) {
        runLog.SetLogFolder(std::move(logFolder));
    }

    void PostUploadFinished(unsigned long wParam, long lParam) override {
        std::lock_guard lock(mutex);
        if (!closed && currentTarget)
            currentTarget->PostUploadFinished(wParam, lParam);
    }

    const std::string uploadHost;
    CSendData sendData; // used by the worker thread only
    CLog runLog;

    mutable std::mutex mutex;
    std::deque<UploadJob> waiting;
    IUploadNotifyTarget* currentTarget = nullptr;
    bool workerRunning = false;
    bool closed = false;
};

UploadQueue::UploadQueue(std::string uploadHost, std::string logFolder)
    : m_state(std::make_shared<State>(std::move(uploadHost), std::move(logFolder))) {}

UploadQueue::~UploadQueue() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->waiting.clear();
}

void UploadQueue::Start(const UploadJob& job) {
    std::unique_lock lock(m_state->mutex);
    m_state->waiting.push_back(job);
    if (m_state->workerRunning)
        return;
    try {
        std::thread(RunWorker, m_state).detach();
        m_state->workerRunning = true;
    } catch (const std::system_error&) {
        // No thread: the upload cannot run, but the movie still hears that
        // it ended.
        m_state->waiting.pop_back();
        lock.unlock();
        if (job.notifyWindow)
            job.notifyWindow->PostUploadFinished(1, 0);
    }
}

size_t UploadQueue::Waiting() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting.size();
}

void UploadQueue::RunWorker(std::shared_ptr<State> state) {
    for (;;) {
        UploadJob job;
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || state->waiting.empty()) {
                state->workerRunning = false;
                state->currentTarget = nullptr;
                return;
            }
            job = std::move(state->waiting.front());
            state->waiting.pop_front();
            state->currentTarget = job.notifyWindow;
        }
        job.notifyWindow = state.get();
        UploadWorker(&job, state->sendData, state->uploadHost, nullptr, &state->runLog);
    }
}

} // namespace pelmo

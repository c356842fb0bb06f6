#pragma once

#include "client/upload/UploadJob.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace pelmo {

class Outbox;

// Runs the movie's uploads one after the other on a worker thread, through
// the one CSendData. An upload asked for while another runs waits behind it;
// each still ends with its own WM_UPLOAD_FINISHED, after its attempt.
//
// With an outbox, every upload is first written into it, so a later
// recording cannot change what is sent and a failed upload is not lost: a
// success removes the entry, a failure keeps it and logs one run-log line.
// The outbox is sent oldest first after each successful upload and when
// FlushOutbox asks, always behind the movie's own uploads.
//
// Its members are called from one thread, the one that owns it.
class UploadQueue {
public:
    // uploadHost: the upload-host setting, "host" or "host:port".
    explicit UploadQueue(std::string uploadHost, std::shared_ptr<Outbox> outbox = nullptr);
    // Does not wait for a running transfer: it goes on until the process
    // ends, but once this returns no further upload starts and no finished
    // message is posted. Uploads not yet sent stay in the outbox. Notify
    // targets must live until then. A worker with nothing left to do is
    // joined, so that nothing of it runs while the program exits.
    ~UploadQueue();
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Copies the job, and its recording into the outbox, before it returns,
    // so the caller may rewrite both at once. Starts the worker thread when
    // none runs.
    void Start(const UploadJob& job);

    // Sends what the outbox holds in the background (for the client's start).
    void FlushOutbox();

    // Uploads asked for and not yet begun.
    size_t Waiting() const;

    // Blocks until the worker has nothing left to do; false on timeout.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct State;
    struct Task;
    void EnsureWorker();
    static void RunWorker(std::shared_ptr<State> state);
    static void RunTask(State& state, Task& task);
    static void FlushPass(State& state);

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

} // namespace pelmo

#pragma once

#include "client/upload/UploadJob.h"

#include <memory>
#include <string>

namespace pelmo {

// Runs the movie's uploads one after the other on a worker thread, through
// the one CSendData. An upload asked for while another runs waits behind it;
// each still ends with its own WM_UPLOAD_FINISHED.
class UploadQueue {
public:
    // uploadHost: the upload-host setting, "host" or "host:port"; logFolder:
    // the run log's folder, where a refused upload is noted (empty: the
    // run-log folder setting's default).
    explicit UploadQueue(std::string uploadHost, std::string logFolder = {});
    // Does not wait for a running transfer: it goes on until the process
    // ends, but once this returns no further upload starts and no finished
    // message is posted. Notify targets must live until then.
    ~UploadQueue();
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Copies the job before it returns, so the caller may rewrite its record
    // at once. Starts the worker thread when none runs.
    void Start(const UploadJob& job);

    // Uploads asked for and not yet begun.
    size_t Waiting() const;

private:
    struct State;
    static void RunWorker(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace pelmo

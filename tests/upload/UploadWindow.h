#pragma once

#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "tests/support/ManualMainLoop.h"
#include "tests/upload/UploadReceiver.h"

#include <chrono>
#include <thread>
#include <vector>

namespace pelmo {

// The main window's side: finished messages as OnUploadFinished sees them
// on the main thread, with the time they were posted.
struct UploadWindow {
    struct Finished {
        unsigned long wParam;
        long lParam;
        double postedAt;
        std::thread::id thread;
    };

    UploadWindow()
        : target(loop, [this](unsigned long wParam, long lParam) {
              finished.push_back({wParam, lParam, postedAt, std::this_thread::get_id()});
          }) {}

    // Waits for the next finished message and handles it.
    bool WaitForFinished(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (!loop.WaitForPost(timeout))
            return false;
        postedAt = MonotonicSeconds();
        loop.RunPending();
        return true;
    }

    ManualMainLoop loop;
    MainLoopUploadNotifyTarget target;
    std::vector<Finished> finished;
    double postedAt = 0;
};

} // namespace pelmo

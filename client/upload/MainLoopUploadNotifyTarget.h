#pragma once

#include "client/upload/UploadNotifyTarget.h"
#include "common/mainloop/MainLoop.h"

#include <functional>

namespace pelmo {

// Delivers the finished message on the main loop: the handler (the main
// window's OnUploadFinished) runs on the main thread, in posting order.
class MainLoopUploadNotifyTarget final : public IUploadNotifyTarget {
public:
    using Handler = std::function<void(unsigned long wParam, long lParam)>;

    // The loop must outlive every upload that reports here.
    MainLoopUploadNotifyTarget(IMainLoop& loop, Handler onUploadFinished);

    void PostUploadFinished(unsigned long wParam, long lParam) override;

private:
    IMainLoop& m_loop;
    Handler m_onUploadFinished;
};

} // namespace pelmo

/*
 * Wraps an upload's result in a closure and posts it to the main loop.
 */
#include "client/upload/MainLoopUploadNotifyTarget.h"

namespace pelmo {

MainLoopUploadNotifyTarget::MainLoopUploadNotifyTarget(IMainLoop& loop, Handler onUploadFinished)
    : m_loop(loop), m_onUploadFinished(std::move(onUploadFinished)) {}

void MainLoopUploadNotifyTarget::PostUploadFinished(unsigned long wParam, long lParam) {
    // The closure holds its own copy of the handler, so it does not depend on this object when it
    // runs.
    m_loop.Post([handler = m_onUploadFinished, wParam, lParam] { handler(wParam, lParam); });
}

} // namespace pelmo

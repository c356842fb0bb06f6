#pragma once

namespace pelmo {

// The upload's finished message: WM_USER + 100, wParam 1, lParam 0.
inline constexpr unsigned WM_UPLOAD_FINISHED = 0x464;

// Where an upload reports its end: the main window. Like posting a window
// message, the call returns at once and the window handles the message later
// on its own thread (OnUploadFinished with the same wParam and lParam).
class IUploadNotifyTarget {
public:
    virtual ~IUploadNotifyTarget() = default;

    // Any thread.
    virtual void PostUploadFinished(unsigned long wParam, long lParam) = 0;
};

} // namespace pelmo

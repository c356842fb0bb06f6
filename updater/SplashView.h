#pragma once

namespace pelmo {

// The splash window as the dialog sees it; the backend draws what the
// dialog composes (CRenewalDlg::Compose) and reports pointer and clicks.
class ISplashView {
public:
    virtual ~ISplashView() = default;

    // Asks for a redraw of the whole window soon.
    virtual void Redraw() = 0;
    // Closes the window, which ends the program's modal run.
    virtual void Close() = 0;
};

} // namespace pelmo

#pragma once

#include "common/mainloop/MainLoop.h"
#include "common/messagebox/MessageBox.h"
#include "updater/SplashComposition.h"
#include "updater/SplashView.h"
#include "updater/UpdateOutcome.h"

#include <functional>
#include <memory>
#include <thread>

namespace pelmo {

// What the update worker shares with the window. The worker holds its own
// reference, so a window that closes while a download runs leaves it nothing
// dangling; the process then ends and takes the worker with it.
struct UpdateWorker {
    using Check = std::function<UpdateReport(UpdateFlags&)>;

    explicit UpdateWorker(Check check) : check(std::move(check)) {}

    const Check check;
    UpdateFlags flags;
    std::atomic<bool> finished{false};
    UpdateReport report; // written by the worker before finished
};

// The worker body: runs the check once, then ends; always 0.
int UpdateThreadProc(std::shared_ptr<UpdateWorker> worker);

// The updater's splash window without its toolkit: the animation step, the
// pointer, the worker and what each event does. The timer runs on loop; the
// view shows what Compose gives.
class CRenewalDlg {
public:
    using StartClientFunction = std::function<bool()>;

    static constexpr unsigned kTimerPeriodMs = 200;
    // How long the notice of a check that fell back to the installed client
    // shows before that client starts: long enough for a pupil to see that
    // something is off and tell the teacher, short enough not to be a wait.
    static constexpr unsigned kFallbackNoticeMs = 3000;
    static constexpr const char* kClientStartFailedMessage = "启动pelmo失败！";

    CRenewalDlg(IMainLoop& loop, IMessageBox& messages, UpdateWorker::Check check,
                StartClientFunction startClient);
    ~CRenewalDlg();
    CRenewalDlg(const CRenewalDlg&) = delete;
    CRenewalDlg& operator=(const CRenewalDlg&) = delete;

    void SetView(ISplashView* view) { m_view = view; }

    // Resets the flags, starts the worker and the 200 ms timer.
    void OnInitDialog();
    // Next animation step and a redraw; once the client may start (at once,
    // or after the fallback notice has shown): stop the timer, start it and
    // close. False once the timer is to stop.
    bool OnTimer();
    void OnMouseMove(int x, int y);
    // A press in the close area closes the window, whatever the check does.
    void OnLButtonDown(int x, int y);

    // The picture for the current state.
    std::vector<SplashDraw> Compose() const;

    SplashState State() const;
    const UpdateFlags& Flags() const { return m_worker->flags; }
    bool IsCheckFinished() const { return m_worker->finished; }

private:
    // Counts a tick of the fallback notice; true once it has shown its time.
    bool FallbackNoticeShown();
    void Redraw();
    void Close();

    IMainLoop& m_loop;
    IMessageBox& m_messages;
    StartClientFunction m_startClient;
    std::shared_ptr<UpdateWorker> m_worker;
    std::thread m_thread;
    ISplashView* m_view = nullptr;
    IMainLoop::TimeoutId m_timer = 0;
    int m_step = 1;
    unsigned m_fallbackShownMs = 0;
    int m_mouseX = 0;
    int m_mouseY = 0;
};

} // namespace pelmo

#include "updater/CRenewalDlg.h"

namespace pelmo {

int UpdateThreadProc(std::shared_ptr<UpdateWorker> worker) {
    worker->report = worker->check(worker->flags);
    worker->finished = true;
    return 0;
}

CRenewalDlg::CRenewalDlg(IMainLoop& loop, IMessageBox& messages, UpdateWorker::Check check,
                         StartClientFunction startClient)
    : m_loop(loop), m_messages(messages), m_startClient(std::move(startClient)),
      m_worker(std::make_shared<UpdateWorker>(std::move(check))) {}

CRenewalDlg::~CRenewalDlg() {
    if (m_timer)
        m_loop.RemoveTimeout(m_timer);
    if (!m_thread.joinable())
        return;
    // A check that still waits for the network is not waited for.
    if (m_worker->finished)
        m_thread.join();
    else
        m_thread.detach();
}

void CRenewalDlg::OnInitDialog() {
    m_worker->flags.Reset();
    m_thread = std::thread(UpdateThreadProc, m_worker);
    Redraw();
    m_timer = m_loop.AddTimeout(kTimerPeriodMs, [this] { return OnTimer(); });
}

bool CRenewalDlg::OnTimer() {
    m_step = NextAnimationStep(m_step);
    Redraw();
    if (!m_worker->flags.startClient && !FallbackNoticeShown())
        return true;
    m_timer = 0;
    if (!m_startClient || !m_startClient())
        m_messages.Show(kClientStartFailedMessage, "pelmoupdate");
    Close();
    return false;
}

bool CRenewalDlg::FallbackNoticeShown() {
    if (m_worker->flags.fallback == CheckProblem::None)
        return false;
    m_fallbackShownMs += kTimerPeriodMs;
    return m_fallbackShownMs >= kFallbackNoticeMs;
}

void CRenewalDlg::OnMouseMove(int x, int y) {
    m_mouseX = x;
    m_mouseY = y;
    Redraw();
}

void CRenewalDlg::OnLButtonDown(int x, int y) {
    // The press is where the pointer is, even when no motion came before it.
    m_mouseX = x;
    m_mouseY = y;
    if (IsInCloseArea(x, y))
        Close();
}

SplashState CRenewalDlg::State() const {
    return {m_step, m_mouseX, m_mouseY, m_worker->flags.networkOk, m_worker->flags.fallback};
}

std::vector<SplashDraw> CRenewalDlg::Compose() const {
    return ComposeSplash(State());
}

void CRenewalDlg::Redraw() {
    if (m_view)
        m_view->Redraw();
}

void CRenewalDlg::Close() {
    if (m_timer) {
        m_loop.RemoveTimeout(m_timer);
        m_timer = 0;
    }
    if (m_view)
        m_view->Close();
}

} // namespace pelmo

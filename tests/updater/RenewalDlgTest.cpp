#include "tests/support/ManualMainLoop.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/WaitUntil.h"
#include "updater/CRenewalDlg.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace pelmo;
using namespace std::chrono_literals;

namespace {

class CountingView final : public ISplashView {
public:
    void Redraw() override { ++redraws; }
    void Close() override { ++closes; }
    int redraws = 0;
    int closes = 0;
};

// A check the test ends by hand, with the outcome it chooses.
class HeldCheck {
public:
    UpdateWorker::Check Function() {
        return [this](UpdateFlags& flags) {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [this] { return m_outcome.has_value(); });
            UpdateReport report;
            report.outcome = *m_outcome;
            report.localVersion = "1005";
            report.remoteVersion = "1006";
            flags.fallback = m_fallback;
            if (ClientMayStart(*m_outcome))
                flags.startClient = true;
            else if (*m_outcome != UpdateOutcome::SettingsCopyUnreadable &&
                     *m_outcome != UpdateOutcome::ClientMissingDownloadFailed)
                flags.networkOk = false;
            return report;
        };
    }
    void Release(UpdateOutcome outcome, CheckProblem fallback = CheckProblem::None) {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
        m_fallback = fallback;
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::optional<UpdateOutcome> m_outcome;
    CheckProblem m_fallback = CheckProblem::None;
};

class RenewalDlgTest : public testing::Test {
protected:
    RenewalDlgTest()
        : m_dialog(m_loop, m_messages, m_check.Function(), [this] {
              ++m_starts;
              return m_startWorks;
          }) {
        m_dialog.SetView(&m_view);
    }
    ~RenewalDlgTest() override {
        m_check.Release(UpdateOutcome::SettingsCopyUnreadable);
        WaitUntil(5s, [this] { return m_dialog.IsCheckFinished(); });
    }
    void ReleaseAndWait(UpdateOutcome outcome, CheckProblem fallback = CheckProblem::None) {
        m_check.Release(outcome, fallback);
        ASSERT_TRUE(WaitUntil(5s, [this] { return m_dialog.IsCheckFinished(); }));
    }

    ManualMainLoop m_loop;
    RecordingMessageBox m_messages;
    HeldCheck m_check;
    CountingView m_view;
    int m_starts = 0;
    bool m_startWorks = true;
    CRenewalDlg m_dialog;
};

} // namespace

TEST_F(RenewalDlgTest, AnimatesEveryTwoHundredMillisecondsWhileTheCheckRuns) {
    m_dialog.OnInitDialog();
    EXPECT_EQ(m_dialog.State().step, 1);
    std::vector<int> steps;
    for (int tick = 0; tick < 12; ++tick) {
        m_loop.Advance(199ms);
        int before = m_dialog.State().step;
        m_loop.Advance(1ms);
        EXPECT_NE(m_dialog.State().step, before);
        steps.push_back(m_dialog.State().step);
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3}));
    EXPECT_GE(m_view.redraws, 12);
    EXPECT_EQ(m_view.closes, 0);
    EXPECT_EQ(m_starts, 0);
}

TEST_F(RenewalDlgTest, StartsTheClientOnTheNextTickAndCloses) {
    m_dialog.OnInitDialog();
    m_loop.Advance(400ms);
    EXPECT_EQ(m_starts, 0);
    ReleaseAndWait(UpdateOutcome::VersionsEqual);
    m_loop.Advance(200ms);
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_view.closes, 1);
    EXPECT_EQ(m_loop.ActiveTimeouts(), 0u);
    m_loop.Advance(1s);
    EXPECT_EQ(m_starts, 1);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(RenewalDlgTest, AClientThatCannotStartIsReported) {
    m_startWorks = false;
    m_dialog.OnInitDialog();
    ReleaseAndWait(UpdateOutcome::ClientUpdated);
    m_loop.Advance(200ms);
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"启动pelmo失败！"});
    EXPECT_EQ(m_view.closes, 1);
}

TEST_F(RenewalDlgTest, TheNoticeFollowsTheNetworkFlagAndTheWindowStays) {
    m_dialog.OnInitDialog();
    m_loop.Advance(200ms);
    EXPECT_TRUE(m_dialog.State().networkOk);
    ReleaseAndWait(UpdateOutcome::SettingsDownloadFailed);
    m_loop.Advance(200ms);
    auto picture = m_dialog.Compose();
    EXPECT_EQ(picture.back().image, SplashImage::NoticeNetworkError);
    m_loop.Advance(2s);
    EXPECT_EQ(m_dialog.State().step, 3);
    EXPECT_EQ(m_view.closes, 0);
    EXPECT_EQ(m_starts, 0);
}

// A check that could not complete, with a client installed: the notice of
// its kind shows for three seconds, then that client starts.
TEST_F(RenewalDlgTest, AFallbackShowsItsNoticeThenStartsTheInstalledClient) {
    const std::pair<CheckProblem, SplashImage> cases[] = {
        {CheckProblem::Network, SplashImage::NoticeNetworkStarting},
        {CheckProblem::Publishing, SplashImage::NoticePublishingStarting},
        {CheckProblem::Configuration, SplashImage::NoticeConfigurationStarting},
    };
    for (const auto& [problem, notice] : cases) {
        SCOPED_TRACE(ProblemText(problem));
        ManualMainLoop loop;
        HeldCheck check;
        int starts = 0;
        CountingView view;
        CRenewalDlg dialog(loop, m_messages, check.Function(), [&] { return ++starts > 0; });
        dialog.SetView(&view);
        dialog.OnInitDialog();
        check.Release(UpdateOutcome::SettingsDownloadFailed, problem);
        ASSERT_TRUE(WaitUntil(5s, [&] { return dialog.IsCheckFinished(); }));
        loop.Advance(200ms);
        EXPECT_EQ(dialog.Compose().back().image, notice);
        loop.Advance(std::chrono::milliseconds(CRenewalDlg::kFallbackNoticeMs - 400));
        EXPECT_EQ(starts, 0);
        EXPECT_EQ(view.closes, 0);
        loop.Advance(200ms);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(view.closes, 1);
        EXPECT_EQ(loop.ActiveTimeouts(), 0u);
    }
}

TEST_F(RenewalDlgTest, PointerLightsTheCloseButtonAndAPressInItCloses) {
    m_dialog.OnInitDialog();
    int redraws = m_view.redraws;
    m_dialog.OnMouseMove(430, 21);
    EXPECT_EQ(m_view.redraws, redraws + 1);
    EXPECT_EQ(m_dialog.Compose()[1].image, SplashImage::CloseHighlight);
    m_dialog.OnMouseMove(429, 21);
    EXPECT_NE(m_dialog.Compose()[1].image, SplashImage::CloseHighlight);

    m_dialog.OnLButtonDown(471, 45);
    m_dialog.OnLButtonDown(100, 100);
    EXPECT_EQ(m_view.closes, 0);
    m_dialog.OnLButtonDown(470, 70); // the check is still running
    EXPECT_EQ(m_view.closes, 1);
    EXPECT_FALSE(m_dialog.IsCheckFinished());
    EXPECT_EQ(m_loop.ActiveTimeouts(), 0u);
    EXPECT_EQ(m_starts, 0);
}

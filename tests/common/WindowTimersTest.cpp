#include "common/mainloop/WindowTimers.h"

#include "tests/support/ManualMainLoop.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pelmo;
using namespace std::chrono_literals;

TEST(WindowTimers, PeriodicUntilKilledAndRestartedById) {
    ManualMainLoop loop;
    WindowTimers timers(loop);
    std::vector<std::pair<unsigned, long>> ticks;
    auto record = [&](unsigned id) {
        ticks.push_back({id, static_cast<long>(loop.Now().count())});
    };

    timers.SetTimer(1, 100, record);
    loop.Advance(250ms);
    EXPECT_EQ(ticks, (std::vector<std::pair<unsigned, long>>{{1, 100}, {1, 200}}));

    timers.SetTimer(1, 1000, record); // restart: the old period is gone
    loop.Advance(900ms);
    EXPECT_EQ(ticks.size(), 2u);
    loop.Advance(100ms);
    EXPECT_EQ(ticks.back(), (std::pair<unsigned, long>{1, 1250}));

    timers.KillTimer(1);
    EXPECT_FALSE(timers.IsRunning(1));
    loop.Advance(5000ms);
    EXPECT_EQ(ticks.size(), 3u);
}

TEST(WindowTimers, HandlerMayKillItsOwnTimerAndOneShotFiresOnce) {
    ManualMainLoop loop;
    WindowTimers timers(loop);
    int startupTicks = 0;
    int oneShotTicks = 0;
    timers.SetTimer(100005, 100, [&](unsigned id) {
        timers.KillTimer(id);
        ++startupTicks;
    });
    timers.SetOneShotTimer(7, 10, [&](unsigned) { ++oneShotTicks; });
    loop.Advance(1000ms);
    EXPECT_EQ(startupTicks, 1);
    EXPECT_EQ(oneShotTicks, 1);
    EXPECT_FALSE(timers.IsRunning(7));
    EXPECT_EQ(loop.ActiveTimeouts(), 0u);
}

TEST(WindowTimers, DestructionRemovesTimeouts) {
    ManualMainLoop loop;
    {
        WindowTimers timers(loop);
        timers.SetTimer(1, 10, [](unsigned) { FAIL(); });
    }
    EXPECT_EQ(loop.ActiveTimeouts(), 0u);
    loop.Advance(100ms);
}

/*
 * Checks that callbacks posted from several threads run on the thread inside Run, each poster's in
 * its own order, and that a timeout repeats until its callback returns false or its id is removed.
 * The tests end their loops from inside a callback by calling Quit.
 */
#include "platform/glib/GLibMainLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace pelmo;

TEST(GLibMainLoop, PostsFromManyThreadsRunInOrderPerThreadOnTheLoopThread) {
    GLibMainLoop loop;
    const auto loopThread = std::this_thread::get_id();
    constexpr int kThreads = 4, kPerThread = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> done{0};
    // Only the posted callbacks write this and seen, so neither needs a lock while they all run on
    // the loop thread.
    bool allOnLoopThread = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                loop.Post([&, t, i] {
                    allOnLoopThread &= std::this_thread::get_id() == loopThread;
                    seen[t].push_back(i);
                    if (++done == kThreads * kPerThread)
                        loop.Quit();
                });
        });
    loop.Run();
    for (auto& p : posters)
        p.join();
    EXPECT_TRUE(allOnLoopThread);
    for (auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(s[i], i);
    }
}

TEST(GLibMainLoop, TimeoutRepeatsUntilItReturnsFalseOrIsRemoved) {
    GLibMainLoop loop;
    int ticks = 0;
    // Returns true at ticks 1 and 2 and false at 3, so one repeat too many would leave ticks at 4.
    loop.AddTimeout(1, [&] { return ++ticks < 3; });
    IMainLoop::TimeoutId removed = 0;
    removed = loop.AddTimeout(1, [&] {
        loop.RemoveTimeout(removed);
        return true;
    });
    loop.AddTimeout(50, [&] {
        loop.Quit();
        return false;
    });
    loop.Run();
    EXPECT_EQ(ticks, 3);
}

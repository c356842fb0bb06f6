/*
 * Checks how concurrent callers for one file share work and how a stop frees them from waiting.
 * One thread enters a fetch or takes a lock and is held there by an atomic flag, others join while
 * it is inside, and the flag then lets it finish. The tests wait until the first thread is seen in
 * place before they go on, because the outcome depends on who came first.
 */
#include "common/net/SharedFetch.h"

#include "common/net/PathLock.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// A fetch that runs until the test lets it land with a result.
struct HeldFetch {
    // The test thread reads and sets these while fetches run, hence atomics; result is plain
    // because it is set before any thread starts.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    bool result = false;

    bool operator()() {
        ++runs;
        WaitUntil(10s, [this] { return release.load(); });
        return result;
    }
};

TEST(FetchOnceTest, CallersDuringAFetchTakeItsOutcomeInsteadOfFetchingInTurn) {
    for (bool outcome : {false, true}) {
        SCOPED_TRACE(outcome);
        HeldFetch fetch;
        fetch.result = outcome;
        auto run = [&fetch] { return fetch(); };
        // -1 marks a slot no caller filled, so it matches neither outcome.
        std::vector<int> results(50, -1);
        std::vector<std::thread> callers;
        callers.emplace_back([&] { results[0] = FetchOnce("/cache/a.swf", {}, run); });
        ASSERT_TRUE(WaitUntil(10s, [&] { return fetch.runs == 1; }));
        // The same file under another spelling waits too.
        for (int i = 1; i < 50; ++i)
            callers.emplace_back([&, i] {
                results[i] = FetchOnce(i % 2 ? "/cache/a.swf" : "/cache/./x/../a.swf", {}, run);
            });
        // Gives the 49 late callers time to reach FetchOnce while the first is still held.
        std::this_thread::sleep_for(200ms);
        fetch.release = true;
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(fetch.runs, 1);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(results[i], outcome ? 1 : 0) << i;

        // Once landed, the next caller fetches afresh.
        EXPECT_EQ(FetchOnce("/cache/a.swf", {}, run), outcome);
        EXPECT_EQ(fetch.runs, 2);
    }
}

TEST(FetchOnceTest, AStoppedWaiterLeavesAtOnceAndOtherPathsNeverWait) {
    HeldFetch fetch;
    fetch.result = true;
    std::thread leader([&] { FetchOnce("/cache/b.swf", {}, [&] { return fetch(); }); });
    ASSERT_TRUE(WaitUntil(10s, [&] { return fetch.runs == 1; }));

    std::stop_source stop;
    std::atomic<bool> left{false};
    std::thread waiter([&] {
        // Its own fetch would return true, so false shows that it neither fetched nor took the
        // leader's result.
        EXPECT_FALSE(FetchOnce("/cache/b.swf", stop.get_token(), [] { return true; }));
        left = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(left);
    stop.request_stop();
    EXPECT_TRUE(WaitUntil(1s, [&] { return left.load(); }));

    // The leader still holds b.swf here, so this call would stall if all paths shared one wait.
    EXPECT_TRUE(FetchOnce("/cache/other.swf", {}, [] { return true; }));
    fetch.release = true;
    leader.join();
    waiter.join();
}

TEST(ScopedPathLockTest, AStopEndsTheWaitWithoutTheLock) {
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        ScopedPathLock lock("/cache/held.swf");
        holding = true;
        WaitUntil(10s, [&] { return release.load(); });
    });
    ASSERT_TRUE(WaitUntil(10s, [&] { return holding.load(); }));

    std::stop_source stop;
    std::atomic<int> held{-1};
    std::thread waiter([&] {
        ScopedPathLock lock("/cache/held.swf", stop.get_token());
        // Three states: -1 while the constructor waits, 0 once it returned without the lock, 1
        // with it.
        held = lock.IsHeld();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(held, -1); // still waiting
    stop.request_stop();
    EXPECT_TRUE(WaitUntil(1s, [&] { return held != -1; }));
    EXPECT_EQ(held, 0);
    waiter.join();

    release = true;
    holder.join();
    // A requested stop only ends waiting; a free lock is still taken.
    ScopedPathLock later("/cache/held.swf", stop.get_token()); // nothing to wait for
    EXPECT_TRUE(later.IsHeld());
}

} // namespace
} // namespace pelmo

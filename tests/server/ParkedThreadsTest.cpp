#include "client/server/ParkedThreads.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

TEST(ParkedThreadsTest, ATaskAfterAnotherRunsOnTheThreadThatWaits) {
    ParkedThreads threads(4);
    std::thread::id first;
    std::thread::id second;
    auto one = threads.Run([&] { first = std::this_thread::get_id(); });
    ASSERT_TRUE(one);
    one->wait();
    auto two = threads.Run([&] { second = std::this_thread::get_id(); });
    ASSERT_TRUE(two);
    two->wait();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(ParkedThreadsTest, BusyThreadsUpToTheCapThenNone) {
    ParkedThreads threads(2);
    std::latch release(1);
    std::atomic<int> ran{0};
    auto busy = [&] {
        release.wait();
        ++ran;
    };
    auto a = threads.Run(busy);
    auto b = threads.Run(busy);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(threads.Run(busy)) << "a third task while both run";
    release.count_down();
    a->wait();
    b->wait();
    EXPECT_EQ(ran.load(), 2);
}

} // namespace
} // namespace pelmo

#include "common/log/Log.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace pelmo {
namespace {

const std::string kTimeStamp = R"(\d{4}/\d{2}/\d{2}  \d{2}:\d{2}:\d{2})";

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { log.SetLogFolder(temp.Path().string()); }
    std::string Contents() const { return ReadWholeFile(temp.Path() / "RunLog.log"); }

    TempDir temp;
    CLog log;
};

TEST_F(LogTest, LinesWithAndWithoutFunctionName) {
    EXPECT_EQ(log.WriteLine("bind(...) failure", "AcceptThread", 98), 1);
    EXPECT_EQ(log.WriteLine("a message", -3), 1);
    std::regex expected(kTimeStamp + R"( - bind\(\.\.\.\) failure\.\t\[AcceptThread\]\t\[98\]\n)" +
                        kTimeStamp + R"( - a message\.\t\[-3\]\n)");
    EXPECT_TRUE(std::regex_match(Contents(), expected)) << Contents();
}

TEST_F(LogTest, EmptyMessageWritesNothingAndLeavesTheLockFree) {
    EXPECT_EQ(log.WriteLine("", "Run", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "RunLog.log"));
    std::thread other([&] { EXPECT_EQ(log.WriteLine("after", "Run", 0), 1); });
    other.join();
    EXPECT_NE(Contents().find(" - after.\t[Run]\t[0]\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersAppendWholeLines) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.WriteLine("message from thread " + std::to_string(t), "ClientThread", i);
        });
    }
    for (auto& writer : writers)
        writer.join();
    std::istringstream lines(Contents());
    std::regex line(kTimeStamp + R"( - message from thread \d\.\t\[ClientThread\]\t\[\d+\])");
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count)
        ASSERT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, DeleteLogFileStartsAFreshLog) {
    log.WriteLine("first run", "Run", 0);
    log.DeleteLogFile();
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "RunLog.log"));
    log.DeleteLogFile(); // nothing to delete: ignored
    log.WriteLine("second run", "Run", 0);
    EXPECT_EQ(Contents().find("first run"), std::string::npos);
    EXPECT_NE(Contents().find("second run"), std::string::npos);
}

TEST_F(LogTest, FolderIsCreatedAndATrailingSlashGivesOneSeparator) {
    std::string folder = (temp.Path() / "state/pelmo/").string();
    log.SetLogFolder(folder);
    EXPECT_EQ(log.LogPath(), folder + "RunLog.log");
    EXPECT_EQ(log.WriteLine("created", 0), 1);
    EXPECT_TRUE(std::filesystem::exists(folder + "RunLog.log"));
}

TEST_F(LogTest, DefaultFolderFollowsTheRunLogSetting) {
    CLog fromEnvironment;
    setenv("PELMO_LOG_DIR", (temp.Path() / "fromenv").c_str(), 1);
    EXPECT_EQ(fromEnvironment.LogPath(), (temp.Path() / "fromenv/RunLog.log").string());
    unsetenv("PELMO_LOG_DIR");
    setenv("XDG_STATE_HOME", temp.Path().c_str(), 1);
    EXPECT_EQ(fromEnvironment.LogPath(), (temp.Path() / "pelmo/RunLog.log").string());
}

TEST_F(LogTest, UnwritableFolderGivesZero) {
    WriteWholeFile(temp.Path() / "blocker", "a file, not a folder");
    log.SetLogFolder((temp.Path() / "blocker").string());
    EXPECT_EQ(log.WriteLine("lost", "Run", 0), 0);
}

} // namespace
} // namespace pelmo

// The start-up against a content site that trickles: the window's thread
// never waits for the settings fetch, and ending the program stops it.

#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/StartupSequence.h"
#include "client/shell/StartupWindow.h"
#include "tests/net/FaultSite.h"
#include "tests/shell/RecordingStartupWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ManualMainLoop.h"
#include "tests/support/MillisecondsSince.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fault site never ends its trickled answer, so only a working cancellation can meet this
// limit. It bounds both dropping the sequence inside this process and ending the separate program.
constexpr auto kBound = 2000ms;

using Recorder = RecordingStartupWindow;

class StalledStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning()) << "python3 fault site did not start";
        // Set before any sequence is built, because the settings folder is derived from APPDATA
        // and would otherwise be the real user's.
        setenv("APPDATA", (temp.Path() / "appdata").c_str(), 1);
        // A proxy named in the environment could take the requests meant for the loopback site,
        // and the site's request count would then stay at zero.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        fs::create_directories(programFolder);
        WriteWholeFile(programFolder / "lame_enc.so", "present");
        server.SetLogFolder((temp.Path() / "log").string());
    }
    void TearDown() override { server.Shutdown(); }

    // Wants exactly one request, so a target that had already been asked for twice would not pass.
    bool WaitUntilRequested(const std::string& target) {
        return WaitUntil(10s, [&] { return site.CountRequests(target) == 1; });
    }

    // The recorder is passed twice, as the window and as the player, which puts the actions of
    // both into one ordered list. Setting mainLoop is what takes the settings fetch off the
    // calling thread. Port 0 leaves the choice of a free port to the system.
    std::unique_ptr<StartupSequence> Startup(const std::string& contentUrl) {
        StartupOptions options;
        options.settings.contentUrl = contentUrl;
        options.programFolder = programFolder.string();
        options.firstPort = 0;
        options.mainLoop = &loop;
        return std::make_unique<StartupSequence>(window, window, server, options);
    }

    // Declared first because the site and the program folder are built from its path, and so that
    // it is destroyed after them.
    TempDir temp;
    FaultSite site{temp.Path()};
    fs::path programFolder = temp.Path() / "bin";
    ManualMainLoop loop;
    Recorder window;
    CHTTPServer server;
};

TEST_F(StalledStartupTest, TheWindowsThreadNeverWaitsForTheSettingsFetch) {
    auto startup = Startup(site.Url() + "trickle/500/forever/");
    auto start = Clock::now();
    startup->RunStartup();
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_TRUE(WaitUntilRequested("/trickle/500/forever/pelmocfg.xml"));
    // The loop goes on answering; the start-up has not gone on.
    EXPECT_FALSE(loop.WaitForPost(300ms));
    EXPECT_FALSE(startup->HasFinished());
    EXPECT_TRUE(window.events.empty());

    // Ending it stops the fetch at once.
    start = Clock::now();
    // Destroys the sequence while its fetch is still under way. RunPending afterwards shows that
    // no task left in the loop acts for the destroyed object.
    startup.reset();
    EXPECT_LT(MillisecondsSince(start), kBound.count());
    loop.RunPending();
    EXPECT_TRUE(window.events.empty());
}

TEST_F(StalledStartupTest, TheStartUpGoesOnThroughTheLoopOnceTheSettingsArrive) {
    WriteWholeFile(site.Root() / "pelmocfg.xml", "<config><DelMod/></config>");
    WriteWholeFile(site.Root() / "pelmoboot.swf", "FWS");
    auto startup = Startup(site.Url() + "files/");
    startup->RunStartup();
    // The finished fetch only posts a task. The label, the movie and HasFinished change when
    // RunPending runs that task on this thread.
    ASSERT_TRUE(loop.WaitForPost(20s));
    loop.RunPending();
    EXPECT_TRUE(startup->HasFinished());
    std::string address = "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/pelmoboot.swf";
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"label hidden", "loadmovie 0 " + address, "play"}));
}

TEST_F(StalledStartupTest, SigtermEndsPelmoStartupWithinTheBound) {
    ChildProcess startup({PELMO_TEST_BINARY_DIR "/bin/pelmo-startup", "--first-port", "0",
                          "--program-folder", programFolder.string(), "--content-url",
                          site.Url() + "trickle/500/forever/"},
                         ChildProcess::Options{.captureOutput = true});
    ASSERT_TRUE(WaitUntilRequested("/trickle/500/forever/pelmocfg.xml"));
    // Gives the program time to settle into the unfinished fetch, so that the signal meets it
    // waiting.
    std::this_thread::sleep_for(300ms);
    auto start = Clock::now();
    EXPECT_TRUE(startup.StopWithin(kBound));
    EXPECT_LT(MillisecondsSince(start), kBound.count());
    // It ended before the settings came: after the port of its server,
    // nothing of the start-up's later steps.
    auto first = startup.ReadLine(100ms);
    // The captured output holds the port line alone. A second line would mean that the start-up
    // had gone on past the fetch.
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("port ")) << *first;
    EXPECT_FALSE(startup.ReadLine(100ms));
}

} // namespace
} // namespace pelmo

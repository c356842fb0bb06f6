/*
 * Checks the main window and the application around it, from initialisation to closing. The
 * toolkit window, player, audio devices, mixers and encoder are replaced by recorders and
 * simulations, while the dialog, the start-up, the local server and the upload queue are the
 * client's own. A test builds the services, creates the dialog, calls OnInitDialog and advances
 * the manual loop by 100 ms to let the start-up run; after that it plays the movie through Call.
 * Posted work waits until the test runs the loop, so the order of Advance, RunPending and Call is
 * part of what is tested. Window layout and key handling are checked separately from plain tables.
 */
#include "client/audio/InputMixer.h"
#include "client/audio/WavFiles.h"
#include "client/bridge/MoviePlayer.h"
#include "client/shell/CVoxhallApp.h"
#include "client/shell/CVoxhallDlg.h"
#include "client/shell/WindowLayout.h"
#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "client/upload/UploadQueue.h"
#include "common/settings/pelmo_build_config.h"
#include "tests/audio/RecordingEncoder.h"
#include "tests/audio/SimulatedWaveSystem.h"
#include "tests/support/ContentSite.h"
#include "tests/support/HeldFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ManualMainLoop.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pelmo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const kAudioInitFailed = "录音设备初始化失败,部分功能无法使用!";
const char* const kSettingsFailed = "打开资源更新文件失败！";

// The body of a GET of target from the local server; empty when none came.
std::string BodyOf(int port, const std::string& target) {
    // Speaks HTTP over a plain socket. The request is HTTP/1.0 without keep-alive, so the end of
    // the answer is the server closing the connection, and the receive loop relies on that.
    FileDescriptor connection = ConnectToLoopback(port);
    if (!connection)
        return {};
    std::string bytes;
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (send(connection.Get(), request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char area[4096];
        for (ssize_t got; (got = recv(connection.Get(), area, sizeof area, 0)) > 0;)
            bytes.append(area, static_cast<size_t>(got));
    }
    size_t end = bytes.find("\r\n\r\n");
    // The blank line ends the headers, and the body starts four bytes after its position. The
    // status line is not looked at, so the body of an error page would be returned too.
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

std::string Rect(const WindowRect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// The toolkit window as a list of what was asked of it.
class RecordingMainWindow final : public IMainWindow {
public:
    // Keeps the event sink so that a test can act as the user, for example by closing the window
    // through sink->OnClose. It is valid only as long as the dialog lives.
    void Create(const std::string& caption, IMainWindowEvents& sink) override {
        events.push_back("create " + caption);
        this->sink = &sink;
    }
    void AddAboutItem(unsigned id, const std::string& text) override {
        events.push_back("about item " + std::to_string(id) + " " + text);
    }
    void SetIcon() override { events.push_back("icon"); }
    void HideProgressBar() override { events.push_back("progress hidden"); }
    void HideLoadingLabel() override { events.push_back("label hidden"); }
    void UpdateWindow() override { events.push_back("update"); }
    // Reports the work area as equal to the whole monitor, as on a screen without panels. Layouts
    // with a panel are covered by WindowLayoutTest.
    MonitorArea GetMonitor() override {
        const WindowRect all{0, 0, screen.width, screen.height};
        return {all, all};
    }
    FrameExtents GetFrameExtents() override { return frame; }
    ScreenSize GetBorderSize() override { return border; }
    void SetDecorated(bool decorated) override {
        events.push_back(decorated ? "decorated" : "undecorated");
    }
    void SetFullScreen(bool fullScreen) override {
        events.push_back(fullScreen ? "full screen" : "windowed");
    }
    void MoveResize(const WindowRect& rect, bool raise) override {
        events.push_back("window " + Rect(rect) + (raise ? " raised" : ""));
    }
    void PlacePlayer(const WindowRect& rect) override { events.push_back("player " + Rect(rect)); }
    void ShowAbout() override { events.push_back("about shown"); }
    // Stands in for the modal loop: runs the test's whileModal once and returns the result stored
    // by EndDialog, or -1 when nothing ended the dialog. Everything a user would do while the
    // window is open has to happen inside whileModal.
    int RunModal() override {
        events.push_back("modal");
        if (whileModal)
            whileModal();
        return ended.value_or(-1);
    }
    // Stores the result without interrupting whileModal, so statements after the closing call
    // still run. A second call would replace the first result.
    void EndDialog(int result) override {
        events.push_back("end " + std::to_string(result));
        ended = result;
    }

    ScreenSize screen{1024, 768};
    ScreenSize border{0, 0};
    // A classic frame: 3-pixel borders and a 22-pixel caption.
    FrameExtents frame{3, 22, 3, 3};
    std::vector<std::string> events;
    std::optional<int> ended;
    std::function<void()> whileModal;
    IMainWindowEvents* sink = nullptr;
};

// The player: records what the window hands it and, when it goes, whether
// the server was still listening.
class RecordingPlayer final : public IMoviePlayer {
public:
    // Kept outside the player because the dialog owns the player and destroys it, and the tests
    // read the log afterwards.
    struct Log {
        std::vector<std::string> calls;
        // Empty until a player that had loaded a movie is destroyed, so "not recorded" differs
        // from "server was stopped".
        std::optional<bool> serverListeningAtDestruction;
    };
    explicit RecordingPlayer(Log& log) : m_log(log) {}
    ~RecordingPlayer() override {
        // Connects to the port at the moment of destruction. A player that never loaded a movie
        // knows no port and records nothing.
        if (int port = Port(); port > 0)
            m_log.serverListeningAtDestruction = AcceptsConnections(port);
    }
    // The local server's port, from the boot movie's address.
    int Port() const {
        if (m_log.calls.empty())
            return 0;
        const std::string& load = m_log.calls.front();
        return std::stoi(load.substr(load.rfind(':') + 1));
    }
    void LoadMovie(int layer, const std::string& address) override {
        m_log.calls.push_back("loadmovie " + std::to_string(layer) + " " + address);
    }
    void Play() override { m_log.calls.push_back("play"); }
    std::string CallFunction(const std::string& request) override {
        m_log.calls.push_back("call " + request);
        return {};
    }

private:
    Log& m_log;
};

// A machine without mixers, which most tests here use. The engine must still become ready on it,
// as the initialisation test shows.
struct FakeMixers final : IMixerSystem {
    bool HasMixers() override { return false; }
    uint32_t CaptureDeviceCount() override { return 0; }
    std::unique_ptr<IInputMixer> OpenMixer(uint32_t) override { return nullptr; }
};

// One device whose recording line has a volume: FindInputDevice picks 0.
struct OneMixer final : IMixerSystem {
    struct Mixer final : IInputMixer {
        std::optional<VolumeControl> RecordingVolume() override {
            // What matters to these tests is that a volume is present at all, since an empty
            // result would leave no input device to be found.
            return VolumeControl{1, 1, 0, 65535, 65535, true};
        }
        std::optional<std::vector<long>> ReadVolume(unsigned) override {
            return std::vector<long>{0};
        }
        bool WriteVolume(unsigned, const std::vector<long>&) override { return true; }
        std::vector<SwitchControl> RecordingSwitches() override { return {}; }
        bool WriteSwitch(unsigned, const std::vector<bool>&) override { return true; }
        void WatchChanges(std::function<void(unsigned)>) override {}
    };
    bool HasMixers() override { return true; }
    uint32_t CaptureDeviceCount() override { return 1; }
    std::unique_ptr<IInputMixer> OpenMixer(uint32_t index) override {
        return index == 0 ? std::make_unique<Mixer>() : nullptr;
    }
};

class VoxhallDlgTest : public testing::Test {
protected:
    // Prepares a complete content site and program folder, so that a start-up succeeds unless a
    // test changes something. Uploads are addressed to loopback port 1, where the fixture runs no
    // server. APPDATA has to be set here, before a dialog derives its settings folder from it.
    VoxhallDlgTest()
        : m_site(m_temp.Path() / "site"), m_wavFiles(m_messages, "pelmo"), m_uploads("127.0.0.1:1"),
          m_uploadTarget(m_loop, [this](unsigned long w, long l) {
              // To the window the test made itself, else to the application's.
              if (m_dialog)
                  m_dialog->OnUploadFinished(w, l);
              else
                  m_app.OnUploadFinished(w, l);
          }) {
        setenv("APPDATA", (m_temp.Path() / "appdata").c_str(), 1);
        fs::create_directories(m_temp.Path() / "bin");
        WriteWholeFile(m_temp.Path() / "bin" / "lame_enc.so", "present");
        m_site.Publish("pelmocfg.xml",
                       "<config><DelMod><A>1</A></DelMod><Client>1</Client></config>");
        m_site.Publish("pelmoboot.swf", "FWS boot");
        m_site.Publish("A/movie.swf", "FWS module A");
    }

    // Bundles references to the fixture's members, so dialogs made from it must not outlive the
    // fixture. The mixers are a parameter because their kind decides how the engine initialises.
    // An empty content address stands for the fixture's site, and startup.mainLoop stays unset,
    // which makes the start-up complete within the timer's tick.
    VoxhallServices Services(IMixerSystem& mixers, std::string contentUrl = {}) {
        StartupOptions startup;
        startup.settings.contentUrl = contentUrl.empty() ? m_site.BaseUrl() : contentUrl;
        startup.programFolder = (m_temp.Path() / "bin").string();
        startup.firstPort = 0;
        return VoxhallServices{.loop = m_loop,
                               .messages = m_messages,
                               .window = m_window,
                               .waveDevices = m_devices,
                               .mixers = mixers,
                               .wavFiles = m_wavFiles,
                               .encoder = m_encoder,
                               .uploads = m_uploads,
                               .uploadTarget = m_uploadTarget,
                               .makePlayer =
                                   [this](MovieCallHandler handler) {
                                       // Keeps the handler that the real player would call when
                                       // the movie invokes a function. Call uses it, so a test can
                                       // use Call only after the dialog has made its player.
                                       m_callHandler = std::move(handler);
                                       return std::make_unique<RecordingPlayer>(m_playerLog);
                                   },
                               .startup = startup,
                               .lastRecording =
                                   (m_temp.Path() / "recording" / "test.mp3").string()};
    }

    // Runs the loop's tasks until the movie's UPOK has been called.
    bool WaitForUpok() {
        const std::string upok = "call <invoke name='UPOK' returntype='xml'><arguments>"
                                 "<string></string></arguments></invoke>";
        // At most 200 rounds of up to 100 ms, so it gives up after about 20 seconds. Waiting alone
        // is not enough: the result of an upload reaches the window as a posted task, which
        // RunPending has to run.
        for (int i = 0; i < 200; ++i) {
            if (!m_playerLog.calls.empty() && m_playerLog.calls.back() == upok)
                return true;
            m_loop.WaitForPost(100ms);
            m_loop.RunPending();
        }
        return false;
    }

    std::string SettingsFolder() const {
        return (m_temp.Path() / "appdata" / "pelmodata" / "sz").string();
    }

    // What the movie gets back for a call of this name.
    std::optional<std::string> Call(const std::string& name, const std::string& arguments = {}) {
        // Builds the same XML request the player sends. The arguments are inserted as they stand
        // and must already be XML elements. An empty optional means that the call gives the movie
        // no reply, which is not the same as an empty string.
        return m_callHandler("<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" +
                             arguments + "</arguments></invoke>");
    }

    TempDir m_temp;
    ContentSite m_site;
    ManualMainLoop m_loop;
    // Has to come before m_wavFiles, which is constructed with it, just as m_loop has to come
    // before m_uploadTarget.
    RecordingMessageBox m_messages;
    RecordingMainWindow m_window;
    SimulatedWaveSystem m_devices;
    FakeMixers m_mixers;
    WavFiles m_wavFiles;
    RecordingEncoder m_encoder;
    CVoxhallApp m_app;
    UploadQueue m_uploads;
    MainLoopUploadNotifyTarget m_uploadTarget;
    RecordingPlayer::Log m_playerLog;
    MovieCallHandler m_callHandler;
    // Decides where the end of an upload is reported. A test that builds its own dialog and
    // uploads must point this at it, and set it back to null before the dialog is destroyed.
    CVoxhallDlg* m_dialog = nullptr;
};

// Checks the two layout functions on numbers alone. Windowed layouts centre the 970 x 607 client
// area with its frame and shrink it when the monitor is too small; full-screen layouts cover the
// monitor and ignore both frame and panels.
TEST(WindowLayoutTest, DesignedGeometry) {
    const FrameExtents classicFrame{3, 22, 3, 3};
    const FrameExtents noFrame{};
    auto whole = [](int width, int height) {
        // The first rectangle is the monitor and the second its work area. The rows with a panel
        // write them out because the two differ there.
        return MonitorArea{{0, 0, width, height}, {0, 0, width, height}};
    };
    // On 1024 x 768 the frame adds 3 + 3 and 22 + 3 pixels, giving 976 x 632, so x is (1024 - 976)
    // / 2 = 24 and y is (768 - 632) / 2 = 68. With the work area starting at 60 on a monitor 700
    // high, y would be 34 and is moved down to 60. On 640 x 400 without a frame the height limits
    // the size: 400 * 970 / 607 gives 639 after rounding down.
    struct Case {
        MonitorArea monitor;
        FrameExtents frame;
        ScreenSize border;
        bool fullScreen;
        // In full screen the window starts border + 1 pixels outside the monitor and grows by as
        // much, so its far edges meet the monitor's: with a border of 1, x is -2 and the width
        // 1922, which ends at 1920.
        WindowRect window; // outer x, y; client width, height
        // Relative to the client area, hence the 0, 0 origin on a second monitor as well. In full
        // screen it has the monitor's size, without the extra pixels of the window.
        WindowRect player;
    } cases[] = {
        // A classic frame: the framed 976 x 632 window centred.
        {whole(1024, 768), classicFrame, {1, 1}, false, {24, 68, 970, 607}, {0, 0, 970, 607}},
        {whole(1920, 1080), classicFrame, {1, 1}, false, {472, 224, 970, 607}, {0, 0, 970, 607}},
        // Without a window manager the client area alone is centred.
        {whole(1024, 768), noFrame, {0, 0}, false, {27, 80, 970, 607}, {0, 0, 970, 607}},
        // A panel: centred on the monitor while that stays in the work area.
        {{{0, 0, 1280, 800}, {0, 32, 1280, 768}},
         classicFrame,
         {0, 0},
         false,
         {152, 84, 970, 607},
         {0, 0, 970, 607}},
        {{{0, 0, 1024, 700}, {0, 60, 1024, 640}},
         classicFrame,
         {0, 0},
         false,
         {24, 60, 970, 607},
         {0, 0, 970, 607}},
        // A second monitor to the right.
        {{{1920, 0, 1024, 768}, {1920, 0, 1024, 768}},
         classicFrame,
         {0, 0},
         false,
         {1944, 68, 970, 607},
         {0, 0, 970, 607}},
        // Too small (GDK_SCALE=2 on 1280 x 800): the player's proportions, fitted.
        {whole(640, 400), noFrame, {0, 0}, false, {0, 0, 639, 400}, {0, 0, 639, 400}},
        {whole(640, 400), classicFrame, {0, 0}, false, {17, 0, 599, 375}, {0, 0, 599, 375}},
        {whole(960, 1200), noFrame, {0, 0}, false, {0, 300, 960, 600}, {0, 0, 960, 600}},
        {whole(800, 601), noFrame, {0, 0}, false, {0, 50, 800, 500}, {0, 0, 800, 500}},
        {whole(1920, 1080), noFrame, {1, 1}, true, {-2, -2, 1922, 1082}, {0, 0, 1920, 1080}},
        {whole(1024, 768), noFrame, {0, 0}, true, {-1, -1, 1025, 769}, {0, 0, 1024, 768}},
        {{{1920, 0, 1024, 768}, {1920, 0, 1024, 700}},
         noFrame,
         {0, 0},
         true,
         {1919, -1, 1025, 769},
         {0, 0, 1024, 768}},
    };
    for (const Case& c : cases) {
        WindowLayout layout = c.fullScreen ? FullScreenLayout(c.monitor, c.border)
                                           : WindowedLayout(c.monitor, c.frame);
        EXPECT_EQ(layout.window, c.window)
            << c.monitor.geometry.width << "x" << c.monitor.geometry.height;
        EXPECT_EQ(layout.player, c.player);
        EXPECT_EQ(layout.decorated, !c.fullScreen);
        EXPECT_EQ(layout.fullScreen, c.fullScreen);
        // Only the windowed layout asks to be raised, and the window events expected further down
        // depend on it.
        EXPECT_EQ(layout.raise, !c.fullScreen);
    }
}

// Enter goes to the player while that has the focus, on press and on release, and is swallowed
// otherwise. A press of Escape is swallowed with or without the focus, so it cannot close the
// window, while its release and other keys take the default path.
TEST(KeyRulesTest, EnterReachesThePlayerAndNeitherKeyEndsTheWindow) {
    struct Case {
        KeyMessage message;
        KeyDecision decision;
    } cases[] = {
        {{true, kEnterKey, true}, KeyDecision::DeliverToPlayer},
        {{false, kEnterKey, true}, KeyDecision::DeliverToPlayer},
        {{true, kEnterKey, false}, KeyDecision::Swallow},
        {{true, kEscapeKey, true}, KeyDecision::Swallow},
        {{true, kEscapeKey, false}, KeyDecision::Swallow},
        {{false, kEscapeKey, false}, KeyDecision::Default},
        {{true, 'A', true}, KeyDecision::Default},
        {{true, 32, false}, KeyDecision::Default},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreTranslateMessage(c.message), c.decision)
            << c.message.key << " down=" << c.message.keyDown
            << " focus=" << c.message.playerHasFocus;
}

TEST_F(VoxhallDlgTest, InitialisesInTheDesignedOrderAndStartsUpOnTheFirstTick) {
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    m_window.Create("pelmo", dialog);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(m_window.events, (std::vector<std::string>{"create pelmo", "about item 16 关于 pelmo",
                                                         "icon", "progress hidden", "update"}));
    EXPECT_EQ(dialog.AudioEngine().GetState(), CAudioPlayRec::State::Ready);
    EXPECT_TRUE(m_messages.Texts().empty());
    EXPECT_TRUE(m_playerLog.calls.empty());

    // The start-up timer is due at 100 ms. At 99 ms the server must still be down, and one more
    // millisecond starts it.
    m_loop.Advance(99ms);
    EXPECT_FALSE(dialog.Server().IsRunning());
    m_loop.Advance(1ms);
    const int port = dialog.Server().GetPort();
    ASSERT_TRUE(dialog.Server().IsRunning());
    EXPECT_EQ(
        m_playerLog.calls,
        (std::vector<std::string>{
            "loadmovie 0 http://127.0.0.1:" + std::to_string(port) + "/pelmoboot.swf", "play"}));
    // Skips the five events compared above, among them the create event this test caused itself.
    // The label goes first because the start-up hides it before the layout is applied.
    EXPECT_EQ(std::vector<std::string>(m_window.events.begin() + 5, m_window.events.end()),
              (std::vector<std::string>{"label hidden", "decorated", "windowed",
                                        "window 24 68 970 607 raised", "player 0 0 970 607"}));
    EXPECT_EQ(dialog.CurrentWindowMode(), WindowMode::Windowed);
    EXPECT_EQ(dialog.SettingsFolder(), SettingsFolder());

    // One-shot: later ticks and other timer ids change nothing.
    const size_t seen = m_window.events.size();
    // A repeating timer would have fired ten more times by now. The two direct calls pass ids
    // other than the start-up's, which the dialog has to ignore.
    m_loop.Advance(1s);
    dialog.OnTimer(1);
    dialog.OnTimer(kStartupTimerId + 1);
    EXPECT_EQ(m_window.events.size(), seen);
    EXPECT_EQ(m_playerLog.calls.size(), 2u);
}

TEST_F(VoxhallDlgTest, WithTheSettingsFetchOffTheThreadTheLayoutStillFollowsTheBootMovie) {
    VoxhallServices services = Services(m_mixers);
    // The one difference from the other tests: with a loop set, the settings are fetched off this
    // thread, and a single Advance no longer completes the start-up.
    services.startup.mainLoop = &m_loop;
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();
    // Remembers how many events initialisation caused, so the comparison below covers just those
    // of the start-up.
    const size_t initialised = m_window.events.size();
    // The timer starts the server and the fetch; the rest comes through the loop.
    m_loop.Advance(100ms);
    EXPECT_TRUE(dialog.Server().IsRunning());
    // Allows about ten seconds for the fetch. The condition ends the loop at the first player
    // call, and the load, the play and the layout must all have come with that same task.
    for (int i = 0; i < 100 && m_playerLog.calls.empty(); ++i) {
        m_loop.WaitForPost(100ms);
        m_loop.RunPending();
    }
    ASSERT_EQ(m_playerLog.calls.size(), 2u);
    EXPECT_EQ(
        std::vector<std::string>(m_window.events.begin() + initialised, m_window.events.end()),
        (std::vector<std::string>{"label hidden", "decorated", "windowed",
                                  "window 24 68 970 607 raised", "player 0 0 970 607"}));
    EXPECT_EQ(dialog.CurrentWindowMode(), WindowMode::Windowed);
}

// Takes an address on loopback port 1, where the test runs no site. The layout is the same as
// after a successful start, but "label hidden" is missing and the player receives nothing.
TEST_F(VoxhallDlgTest, FailedStartupKeepsTheLabelAndStillTakesTheWindowedLayout) {
    VoxhallServices services = Services(m_mixers, "http://127.0.0.1:1/");
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();
    m_loop.Advance(100ms);
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{kSettingsFailed});
    EXPECT_TRUE(m_playerLog.calls.empty());
    // Skips four events, not five, because this test does not call Create itself.
    EXPECT_EQ(std::vector<std::string>(m_window.events.begin() + 4, m_window.events.end()),
              (std::vector<std::string>{"decorated", "windowed", "window 24 68 970 607 raised",
                                        "player 0 0 970 607"}));
}

TEST_F(VoxhallDlgTest, EngineInitFailureIsReportedAndTheWindowGoesOn) {
    OneMixer mixers;
    m_devices.captureDevices = 0; // the mixer's device 0 has no capture device
    VoxhallServices services = Services(mixers);
    CVoxhallDlg dialog(services);
    // The failure is reported in a message, yet OnInitDialog still returns true, and the start-up
    // goes on to load the movie as usual.
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(m_messages.Texts().back(), kAudioInitFailed);
    m_loop.Advance(100ms);
    EXPECT_EQ(m_playerLog.calls.size(), 2u);
    // Recording commands fail in the engine; nothing is opened.
    m_messages.Clear();
    // An empty reply alone would not show a failure, since RecStart gives none in any case. The
    // new message and the missing OpenCapture do.
    EXPECT_EQ(Call("RecStart"), std::nullopt);
    EXPECT_FALSE(m_messages.Texts().empty());
    EXPECT_EQ(m_devices.CountOf("OpenCapture"), 0);
}

TEST_F(VoxhallDlgTest, RepliesAndLayoutCommands) {
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    // The screen and the border are set before the start-up, which reads them for its first
    // layout. The events of that layout are cleared further down.
    m_window.screen = {1920, 1080};
    m_window.border = {1, 1};
    dialog.OnInitDialog();
    m_loop.Advance(100ms);

    EXPECT_EQ(Call("getClient"), "<string>client</string>");
    EXPECT_EQ(Call("getWelcome"), "<string>client</string>");
    EXPECT_EQ(Call("getOSVersion"), "<string>未知</string>");
    // The counts are changed after initialisation, so the replies show that the devices are
    // counted at the time of the call. test_wave looks at playback and run_recognize at capture,
    // and the reply is "1" for one device as well as for three.
    m_devices.playbackDevices = 0;
    m_devices.captureDevices = 3;
    EXPECT_EQ(Call("test_wave"), "<string>0</string>");
    EXPECT_EQ(Call("run_recognize"), "<string>1</string>");
    m_devices.playbackDevices = 1;
    m_devices.captureDevices = 0;
    EXPECT_EQ(Call("test_wave"), "<string>1</string>");
    EXPECT_EQ(Call("run_recognize"), "<string>0</string>");

    m_window.events.clear();
    // Despite its name the call switches between full screen and windowed, and replies with
    // nothing. Two calls lead back to the start, with the window centred at (1920 - 976) / 2 = 472
    // and (1080 - 632) / 2 = 224.
    EXPECT_EQ(Call("getWinSize"), std::nullopt);
    EXPECT_EQ(dialog.CurrentWindowMode(), WindowMode::FullScreen);
    EXPECT_EQ(Call("getWinSize"), std::nullopt);
    EXPECT_EQ(dialog.CurrentWindowMode(), WindowMode::Windowed);
    EXPECT_EQ(m_window.events,
              (std::vector<std::string>{"undecorated", "full screen", "window -2 -2 1922 1082",
                                        "player 0 0 1920 1080", "decorated", "windowed",
                                        "window 472 224 970 607 raised", "player 0 0 970 607"}));
    EXPECT_EQ(Call("reco_word"), std::nullopt);
    EXPECT_EQ(Call("play_file"), std::nullopt);
}

TEST_F(VoxhallDlgTest, RecordingLandsInTheWorkingFolderAndPlaysBack) {
    // The recordings are written under relative names, so the test runs in a folder of its own.
    ScopedWorkingFolder working;
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();

    EXPECT_FALSE(dialog.PrepareRecordingFile("wav")); // not capturing
    Call("RecStart");
    ASSERT_EQ(dialog.AudioEngine().GetState(), CAudioPlayRec::State::Capturing);
    EXPECT_EQ(dialog.AudioEngine().ChannelMode(), 0);
    EXPECT_EQ(m_encoder.log.back(), "Open 0 test.mp3");
    EXPECT_TRUE(fs::exists(working.Path() / "test.wav"));
    const std::vector<uint8_t> speech(4096, 0x11);
    // Hands over three full buffers as the device would. Each needs RunPending, because the engine
    // takes a finished buffer from the loop and not inside CompleteNext.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_devices.Device()->CompleteNext(speech));
        m_loop.RunPending();
    }
    Call("RecStop");
    // After the stop, the buffers still queued have to come back before the engine can finish. The
    // loop ends when the device is gone or has no buffer left.
    while (m_devices.Device() && m_devices.Device()->CompleteNext(speech))
        m_loop.RunPending();
    m_loop.Advance(1s);
    ASSERT_EQ(dialog.AudioEngine().GetState(), CAudioPlayRec::State::Ready);
    // A lower bound of 46 + 3 * 4096 = 12334 bytes, because the buffers completed while stopping
    // may add more. The encoder must have received the same three buffers.
    EXPECT_GE(fs::file_size(working.Path() / "test.wav"), 46u + 3 * 4096u);
    EXPECT_GE(m_encoder.slots[0].fed.size(), 3 * 4096u);

    // PlayLuYin is an exact name: another case is no command.
    Call("playluyin");
    EXPECT_EQ(m_devices.CountOf("OpenPlayback"), 0);
    Call("PlayLuYin");
    EXPECT_EQ(dialog.AudioEngine().GetState(), CAudioPlayRec::State::Playing);
}

// A "submit" button calls RecStop and RecUpload at once: the upload waits
// until the engine has completed the files.
TEST_F(VoxhallDlgTest, UploadAskedForWhileStoppingWaitsForTheFiles) {
    ScopedWorkingFolder working;
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    // Sends the end of the upload to this dialog. Left null, it would go to m_app, which has no
    // part in this test.
    m_dialog = &dialog;
    dialog.OnInitDialog();
    m_loop.Advance(1s); // the start-up
    Call("RecStart");
    // What the real encoder would write: this run's test.mp3.
    WriteWholeFile("test.mp3", "this run's recording");
    // One buffer of sound, so that there is something to complete when the stop comes.
    ASSERT_TRUE(m_devices.Device()->CompleteNext(std::vector<uint8_t>(4096, 0x22)));
    m_loop.RunPending();
    Call("RecStop");
    Call("RecUpload", "<array><property id=\"0\"><string>u</string></property>"
                      "<property id=\"1\"><string>t</string></property></array>");
    // The stop's reset has handed the buffers back; until their events have
    // completed the files, nothing is sent.
    EXPECT_EQ(m_uploads.Waiting(), 0u);
    EXPECT_FALSE(dialog.AudioEngine().RecordingFilesComplete());
    // Covers the other way this could go wrong: an upload that had already been sent and answered
    // would also leave nobody waiting in the queue.
    EXPECT_TRUE(m_playerLog.calls.empty() ||
                m_playerLog.calls.back().find("UPOK") == std::string::npos);
    // Delivers the events of the returned buffers. With them the files are completed, the engine
    // becomes ready and the upload that was held back is started.
    m_loop.RunPending();
    ASSERT_EQ(dialog.AudioEngine().GetState(), CAudioPlayRec::State::Ready);
    EXPECT_TRUE(WaitForUpok()) << testing::PrintToString(m_playerLog.calls);
    // The dialog is a local and goes at the end of this test, before the fixture does. The pointer
    // must not be left for a late notification to use.
    m_dialog = nullptr;
}

TEST_F(VoxhallDlgTest, UploadEndsWithUpokToTheMovie) {
    VoxhallServices services = Services(m_mixers);
    bool ran = false;
    // InitInstance returns only after the window has ended, so the upload and the closing call
    // have to be made from inside the modal run.
    m_window.whileModal = [&] {
        m_loop.Advance(100ms);
        Call("RecUpload", "<array><property id=\"0\"><string>u1</string></property>"
                          "<property id=\"1\"><string>t1</string></property></array>");
        // A failed assertion leaves only this lambda, not the test. The flag ran stays false in
        // that case, and the check after InitInstance stops the test.
        ASSERT_TRUE(WaitForUpok());
        ran = true;
        Call("CloseWinExe");
    };
    m_app.InitInstance(services);
    ASSERT_TRUE(ran);
    EXPECT_EQ(m_playerLog.calls.back(),
              "call <invoke name='UPOK' returntype='xml'><arguments><string></string>"
              "</arguments></invoke>");
    EXPECT_EQ(m_app.LastResult(), kDialogOk);
}

// Before the start-up has named the settings folder there is nothing of this
// run to clear: an empty folder name never reaches ClearFolder.
TEST_F(VoxhallDlgTest, LocalFileClearBeforeTheStartupClearsNothing) {
    ScopedWorkingFolder working;
    WriteWholeFile(working.Path() / "test.wav", "a recording");
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();
    // The name is empty because the loop has not been advanced, so the start-up has not run.
    // test.wav in the working folder shows whether the empty name was taken for the current
    // folder.
    EXPECT_EQ(dialog.SettingsFolder(), "");
    Call("LocalFileClear");
    EXPECT_TRUE(fs::exists(working.Path() / "test.wav"));
}

TEST_F(VoxhallDlgTest, LocalFileClearRemovesTheSettingsFolderWhileTheServerServes) {
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();
    m_loop.Advance(100ms);
    // Makes sure that the start-up has filled the folder, since the later check that it is gone
    // would mean nothing otherwise.
    ASSERT_TRUE(fs::exists(SettingsFolder() + "/VerDel.Dat"));
    WriteWholeFile(m_temp.Path() / "keep.txt", "not the cache");
    // A file the server has served stays open for later requests: the
    // clearing lets it go, so that its disk space is free at once.
    fs::create_directories(SettingsFolder() + "/swf");
    WriteWholeFile(SettingsFolder() + "/swf/served.swf", "a movie");
    // Fetching the file once makes the server open it. Without this request the check for held
    // files below would pass trivially.
    ASSERT_EQ(BodyOf(dialog.Server().GetPort(), "/swf/served.swf"), "a movie");
    Call("LocalFileClear");
    EXPECT_TRUE(fs::exists(m_temp.Path() / "keep.txt"));
    EXPECT_FALSE(fs::exists(SettingsFolder()));
    // On Linux a deleted file keeps its disk space while a process has it open, so the missing
    // folder alone does not prove that the space was given back.
    EXPECT_EQ(DeletedFilesHeldBelow(SettingsFolder()), 0);
    EXPECT_TRUE(dialog.Server().IsRunning());
    EXPECT_TRUE(AcceptsConnections(dialog.Server().GetPort()));
}

// Close box and CloseWinExe: the server stops before the window's members go
// (the player sees its port closed), and the window ends with Cancel and OK.
TEST_F(VoxhallDlgTest, BothWaysOfClosingStopTheServerFirst) {
    for (bool closeBox : {true, false}) {
        // The port is read from the first call in the log, so the calls of the previous pass have
        // to go before this one begins.
        m_playerLog = {};
        // A second player on the same log, used to read the port. It is declared before the
        // application and so is destroyed after it; what its own destructor records comes after
        // the checks of this pass.
        RecordingPlayer portReader(m_playerLog);
        bool listening = false;
        // Otherwise the result of the first pass would still be there and could hide a second one
        // that does not end the dialog.
        m_window.ended.reset();
        m_window.whileModal = [&] {
            m_loop.Advance(100ms);
            listening = AcceptsConnections(portReader.Port());
            if (closeBox) {
                m_window.sink->OnClose();
                // Already stopped before the window ends.
                EXPECT_FALSE(AcceptsConnections(portReader.Port()));
            } else {
                Call("CloseWinExe");
            }
        };
        VoxhallServices services = Services(m_mixers);
        CVoxhallApp app;
        // InitInstance returns false even after a normal run, since the modal window was the whole
        // program. How the window ended is read from LastResult.
        EXPECT_FALSE(app.InitInstance(services));
        EXPECT_TRUE(listening);
        EXPECT_EQ(app.LastResult(), closeBox ? kDialogCancel : kDialogOk);
        // The dialog and its player are gone once InitInstance has returned. The value must be
        // present and false: an empty one would mean that no player with a port was destroyed.
        EXPECT_EQ(m_playerLog.serverListeningAtDestruction, std::optional<bool>(false));
        EXPECT_EQ(m_window.events.front(), "create pelmo " PELMO_VERSION);
        m_window.events.clear();
    }
}

TEST_F(VoxhallDlgTest, AboutCommandShowsTheAboutBox) {
    VoxhallServices services = Services(m_mixers);
    CVoxhallDlg dialog(services);
    dialog.OnInitDialog();
    m_window.events.clear();
    // Only the about command may cause an event. The second command has to leave the list
    // unchanged, so the comparison is with the complete list.
    dialog.OnSysCommand(kAboutCommandId);
    dialog.OnSysCommand(0xF060); // the window menu's close: default handling
    EXPECT_EQ(m_window.events, std::vector<std::string>{"about shown"});
}

} // namespace

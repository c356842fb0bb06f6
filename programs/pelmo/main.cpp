// pelmo: the course client. One window plays the course's movies, served by
// the client's own server on 127.0.0.1 from the per-user cache, and gives
// them recording, playback, upload, the window layouts, the sound devices,
// cache clearing and closing. This is the only place that picks backends.

#include "client/audio/EncoderBinding.h"
#include "client/audio/WavFiles.h"
#include "client/bridge/BridgeTrace.h"
#include "client/shell/CVoxhallApp.h"
#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "client/upload/Outbox.h"
#include "client/upload/RecordingUploads.h"
#include "client/upload/UploadQueue.h"
#include "common/cmdline/CommandLine.h"
#include "common/files/PrivateFiles.h"
#include "common/folders/Folders.h"
#include "common/log/Log.h"
#include "common/net/CHttpSocket.h"
#include "platform/alsa/AlsaMixerSystem.h"
#include "platform/alsa/AlsaWaveSystem.h"
#include "platform/alsa/SoundOutputProbe.h"
#include "platform/glib/GLibMainLoop.h"
#include "platform/gtk/GtkMainWindow.h"
#include "platform/gtk/MessageBoxFactory.h"
#include "platform/gtk/SettingsProblem.h"
#include "platform/webkit/HelperProcesses.h"
#include "platform/webkit/JavaScriptEngineOptions.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/WebKitMoviePlayer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <memory>
#include <optional>

using namespace pelmo;

namespace {

constexpr const char* kCaption = "pelmo";

const ProgramInfo kInfo{
    "pelmo",
    "The course client: plays the course's movies and records, plays back and uploads the "
    "pupil's voice. Recordings are written to test.wav and test.mp3 in the working folder. "
    "Needs a desktop session and, to record, a microphone; PELMO_LOG_DIR names the run-log "
    "folder, PELMO_UNATTENDED=1 writes message boxes to standard error.",
    {{"--trace-bridge", "",
      "print every movie call, its reply and every host call on standard error, with the "
      "movie's trace() output, its script errors, the addresses the player refused and the "
      "player's console errors (also PELMO_TRACE=bridge; PELMO_TRACE=player: the player's "
      "lines alone; PELMO_TRACE=startup: the start-up's steps with their times)"}},
    true};

// Without its page the player cannot start: the window ends at once.
class NoMoviePlayer final : public IMoviePlayer {
public:
    void LoadMovie(int, const std::string&) override {}
    void Play() override {}
    std::string CallFunction(const std::string&) override { return {}; }
};

// --trace-bridge and PELMO_TRACE=bridge: the movie channel and the player's
// page; PELMO_TRACE=player: the page alone (trace(), errors, refusals);
// PELMO_TRACE=startup: the steps from launch to the first movie call. One
// trace writes them all; each is null when off.
struct Traces {
    explicit Traces(const CommandLine& commandLine) {
        const char* list = std::getenv("PELMO_TRACE");
        const bool traceBridge = commandLine.Has("--trace-bridge") || TraceNames(list, "bridge");
        const bool tracePlayer = traceBridge || TraceNames(list, "player");
        const bool traceStartup = TraceNames(list, "startup");
        if (!tracePlayer && !traceStartup)
            return;
        trace.emplace();
        bridge = traceBridge ? &*trace : nullptr;
        player = tracePlayer ? &*trace : nullptr;
        startup = traceStartup ? &*trace : nullptr;
    }
    Traces(const Traces&) = delete;
    Traces& operator=(const Traces&) = delete;

    std::optional<BridgeTrace> trace;
    BridgeTrace* bridge = nullptr;
    BridgeTrace* player = nullptr;
    BridgeTrace* startup = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the web processes inherit the environment.
    SetJavaScriptEngineOptions();
    Settings settings = Settings::BuildDefaults();
    int exitCode = 0;
    std::string settingsProblem;
    auto commandLine = CommandLine::Parse(argc, argv, kInfo, settings, exitCode, &settingsProblem);
    if (!commandLine) {
        if (!settingsProblem.empty()) {
            CLog log;
            ReportSettingsProblem(argc, argv, kCaption, settingsProblem, log);
        }
        return exitCode;
    }
    if (!commandLine->Arguments().empty())
        return CommandLine::ReportUsageError(kInfo, "no arguments are taken");
    // The pupil's cache, recordings and the movies' saved data, however the
    // client was started.
    KeepNewFilesPrivate();
    ClosePrivateFolder(UserDataFolder());
    // Through XWayland where the session offers it, so that the designed
    // layouts hold; natively on Wayland otherwise. GDK_BACKEND still rules.
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs(
            "pelmo: cannot open the display (DISPLAY or WAYLAND_DISPLAY): the client needs a "
            "desktop session\n",
            stderr);
        return 1;
    }

    Traces traces(*commandLine);
    BridgeTrace* startupTrace = traces.startup;
    if (startupTrace)
        startupTrace->StartupStep("display open");
    MoviePlayerOptions playerOptions;
    playerOptions.playerFolder = InstalledPlayerFolder();
    // The movies' shared objects stay between runs, beside (not in) the cache.
    playerOptions.dataFolder = UserDataFolder() + "/player";
    playerOptions.trace = traces.bridge;
    playerOptions.playerTrace = traces.player;
    playerOptions.startupTrace = startupTrace;
    playerOptions.movieSound = SoundOutputReachable();
    if (startupTrace)
        startupTrace->StartupStep("sound output probed");
    CLog playerLog;
    playerOptions.onRestart = [&playerLog](const std::string& reason) {
        playerLog.WriteLine("Movie player: " + reason, "WebKitMoviePlayer", 0);
    };
    // The player's page and Ruffle take most of the start: their web process
    // starts now, before the window, and loads the page (not yet a movie)
    // while the window opens and the start-up runs. The window takes the
    // player when it initialises; the start-up hands it the boot movie.
    std::unique_ptr<WebKitMoviePlayer> earlyPlayer = WebKitMoviePlayer::Create(playerOptions);
    if (startupTrace)
        startupTrace->StartupStep("player made, its page asked for");

    GLibMainLoop loop;
    loop.QuitOnTerminationSignals();
    GtkMainWindow window(loop);
    // The main window's boxes are its own, once it is there.
    std::unique_ptr<IMessageBox> messages = MakeMessageBox([&window] { return window.Toplevel(); });
    // Every CHttpSocket of the process reports through the same boxes.
    CHttpSocket::SetDefaultMessageBox(messages.get());

    AlsaWaveSystem waveDevices;
    AlsaMixerSystem mixers(loop);
    WavFiles wavFiles(*messages, kCaption);
    EncoderBinding encoder(*messages, kCaption);

    CVoxhallApp app;
    MainLoopUploadNotifyTarget uploadTarget(
        loop, [&app](unsigned long wParam, long lParam) { app.OnUploadFinished(wParam, lParam); });
    // Uploads not yet delivered wait in the outbox; those of earlier runs go
    // now, in the background.
    UploadQueue uploads(settings.uploadHost, std::make_shared<Outbox>(Outbox::DefaultFolder()));
    uploads.FlushOutbox();

    bool playerMissing = false;
    auto makePlayer = [&](MovieCallHandler onMovieCall) -> std::unique_ptr<IMoviePlayer> {
        std::unique_ptr<WebKitMoviePlayer> player = std::move(earlyPlayer);
        if (!player) {
            std::fprintf(stderr, "pelmo: the movie player's files are missing from %s\n",
                         playerOptions.playerFolder.c_str());
            playerMissing = true;
            window.EndDialog(kDialogCancel);
            return std::make_unique<NoMoviePlayer>();
        }
        player->SetMovieCallHandler(std::move(onMovieCall));
        window.EmbedPlayer(player->Widget());
        return player;
    };

    StartupOptions startup;
    startup.settings = settings;
    // The settings fetch waits off the window's thread: meanwhile the window
    // answers and the player's page loads.
    startup.mainLoop = &loop;
    startup.trace = startupTrace;
    VoxhallServices services{.loop = loop,
                             .messages = *messages,
                             .window = window,
                             .waveDevices = waveDevices,
                             .mixers = mixers,
                             .wavFiles = wavFiles,
                             .encoder = encoder,
                             .uploads = uploads,
                             .uploadTarget = uploadTarget,
                             .makePlayer = makePlayer,
                             .startup = startup,
                             .lastRecording = RecordingUploads::DefaultLastRecording()};
    app.InitInstance(services);
    // The player is gone: its web processes go with the program.
    EndHelperProcesses(std::chrono::milliseconds(1000));
    CHttpSocket::SetDefaultMessageBox(nullptr);
    return playerMissing ? 1 : 0;
}

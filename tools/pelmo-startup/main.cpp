// pelmo-startup: runs the client's start-up sequence without a window, with
// the client's settings, and prints "port N" for the port the local server
// listens on, then each window or player action as one line: "label hidden",
// "message <text>", "loadmovie <layer> <address>", "play". The local server
// then keeps running until SIGINT or SIGTERM, so the cache can be pre-filled
// through it.

#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/StartupSequence.h"
#include "client/shell/StartupWindow.h"
#include "common/cmdline/CommandLine.h"
#include "common/files/PrivateFiles.h"
#include "common/folders/Folders.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "platform/glib/GLibMainLoop.h"

#include <cstdio>
#include <string>

namespace {

// Each action as one line on standard output, flushed at once for whoever
// reads it through a pipe; messages also go the unattended way.
class PrintingWindow final : public pelmo::IStartupWindow, public pelmo::IMoviePlayer {
public:
    void HideLoadingLabel() override { Print("label hidden"); }
    void ShowMessage(const std::string& text) override {
        Print("message " + text);
        m_messageBox.Show(text, "pelmo");
    }
    void LoadMovie(int layer, const std::string& address) override {
        Print("loadmovie " + std::to_string(layer) + " " + address);
    }
    void Play() override { Print("play"); }
    std::string CallFunction(const std::string&) override { return {}; }

private:
    static void Print(const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    pelmo::UnattendedMessageBox m_messageBox;
};

} // namespace

int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmo-startup",
        "Run pelmo's start-up without a window: start the local server on the settings folder, "
        "refresh the settings file, clear changed modules, fetch a missing encoder library; "
        "then serve until SIGINT or SIGTERM.",
        {{"--first-port", "N",
          "first port the local server tries (default 9898; 0: any free port)"},
         {"--program-folder", "DIR",
          "where the encoder library belongs (default: this program's folder)"}},
        true,
        {"--content-url", "--signing-key", "--max-download-size"}};
    pelmo::Settings settings = pelmo::Settings::BuildDefaults();
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    auto firstPort = line->CheckedInteger("--first-port", 9898, 0, 65535);
    if (!firstPort)
        return pelmo::kExitUsage;
    // The cache it fills is the pupil's, as the client's is.
    pelmo::KeepNewFilesPrivate();
    pelmo::ClosePrivateFolder(pelmo::UserDataFolder());

    pelmo::GLibMainLoop loop;
    loop.QuitOnTerminationSignals();
    PrintingWindow window;
    pelmo::CHTTPServer server(settings.contentUrl);
    pelmo::StartupOptions options;
    options.settings = settings;
    options.programFolder = line->Value("--program-folder").value_or("");
    options.firstPort = static_cast<int>(*firstPort);
    options.mainLoop = &loop;
    pelmo::StartupSequence startup(window, window, server, options);

    // As the client does: once, from the main loop, shortly after start.
    bool serving = false;
    loop.AddTimeout(100, [&] {
        startup.RunStartup();
        serving = server.IsRunning();
        if (serving) {
            std::printf("port %d\n", server.GetPort());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "pelmo-startup: the local server did not start; see %s\n",
                         server.LogPath().c_str());
            loop.Quit();
        }
        return false;
    });
    loop.Run();
    server.Shutdown();
    return serving ? 0 : pelmo::kExitFailure;
}

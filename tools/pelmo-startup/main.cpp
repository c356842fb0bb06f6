// pelmo-startup: runs the client's start-up sequence without a window, with
// the client's settings, and prints each window or player action as one line:
// "label hidden", "message <text>", "loadmovie <layer> <address>", "play".
// The local server then keeps running until SIGINT or SIGTERM, so the cache
// can be pre-filled through it.

#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/StartupSequence.h"
#include "client/shell/StartupWindow.h"
#include "common/cmdline/CommandLine.h"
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
        true};
    pelmo::Settings settings = pelmo::Settings::FromEnvironment();
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    auto firstPort = line->IntegerValue("--first-port", 9898, 0, 65535);
    if (!firstPort)
        return pelmo::CommandLine::ReportUsageError(info, "--first-port takes a port number");
    if (!line->Arguments().empty())
        return pelmo::CommandLine::ReportUsageError(info, "no arguments are taken");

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
    loop.AddTimeout(100, [&startup] {
        startup.RunStartup();
        return false;
    });
    loop.Run();
    server.Shutdown();
    return 0;
}

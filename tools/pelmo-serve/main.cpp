// pelmo-serve: runs the local content server over a cache folder and a
// content site, as the client does, until SIGINT or SIGTERM.

#include "client/server/HTTPServer.h"
#include "common/cmdline/CommandLine.h"
#include "common/folders/Folders.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmo-serve",
        "Serve a pelmo cache folder on 127.0.0.1, fetching missing files from the content site.",
        {{"--root", "DIR", "cache folder to serve (created when missing)"},
         {"--port", "N", "first port to try (default 9898; 0: any free port)"},
         {"--idle-ms", "N", "close connections idle this long (default 20000; 0: never)"}},
        true};
    pelmo::Settings settings = pelmo::Settings::FromEnvironment();
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    auto root = line->Value("--root");
    auto port = line->IntegerValue("--port", 9898, 0, 65535);
    auto idle = line->IntegerValue("--idle-ms", 20000, 0, 0x7fffffff);
    if (!root || root->empty() || !port || !idle)
        return pelmo::CommandLine::ReportUsageError(
            info, "needs --root DIR; --port and --idle-ms take numbers");

    // The signals are taken by sigwait below, never by a handler; blocked
    // before any server thread exists so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    pelmo::CHTTPServer server(settings.contentUrl);
    server.SetLogFolder(pelmo::RunLogFolder(settings.logDir));
    pelmo::DownloadLimits limits;
    limits.maxSize = settings.maxDownloadSize;
    server.SetDownloadLimits(limits);
    if (!server.Start(*root, "INDEX.HTML", static_cast<int>(*port), static_cast<int>(*idle))) {
        std::fprintf(stderr, "pelmo-serve: the server did not start; see %s\n",
                     server.LogPath().c_str());
        return 1;
    }
    std::printf("port %d\n", server.GetPort());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Shutdown();
    return 0;
}

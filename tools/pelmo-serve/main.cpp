// pelmo-serve: runs the local content server over a cache folder and a
// content site, as the client does, until SIGINT or SIGTERM.

#include "client/server/HTTPServer.h"
#include "common/cmdline/CommandLine.h"
#include "common/folders/Folders.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The server would start over a root it cannot use and answer every request
// with its not-found page; say why at once instead.
bool UsableRoot(const std::string& root) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!error && !std::filesystem::is_directory(root, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (!error)
        return true;
    std::fprintf(stderr, "pelmo-serve: cannot use --root '%s': %s\n", root.c_str(),
                 error.message().c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmo-serve",
        "Serve a pelmo cache folder on 127.0.0.1, fetching missing files from the content site.",
        {{"--root", "DIR", "cache folder to serve (created when missing)"},
         {"--port", "N", "first port to try, 0 to 65535 (default 9898; 0: any free port)"},
         {"--idle-ms", "N", "close connections idle this long (default 20000; 0: never)"}},
        true,
        {"--content-url", "--max-download-size"}};
    pelmo::Settings settings = pelmo::Settings::BuildDefaults();
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    auto root = line->RequiredValue("--root");
    if (!root)
        return pelmo::kExitUsage;
    auto port = line->CheckedInteger("--port", 9898, 0, 65535);
    if (!port)
        return pelmo::kExitUsage;
    auto idle = line->CheckedInteger("--idle-ms", 20000, 0, 0x7fffffff);
    if (!idle)
        return pelmo::kExitUsage;
    if (!UsableRoot(*root))
        return pelmo::kExitFailure;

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
        return pelmo::kExitFailure;
    }
    std::printf("port %d\n", server.GetPort());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Shutdown();
    return 0;
}

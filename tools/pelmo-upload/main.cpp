// pelmo-upload: one recording upload of ./test.mp3 to the configured upload
// host, run through the client's upload worker, for integration tests and for
// checking a deployment's upload host; or the sending of the per-user outbox,
// as the client does at its start.

#include "client/upload/CSendData.h"
#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "client/upload/Outbox.h"
#include "client/upload/UploadQueue.h"
#include "client/upload/UploadWorker.h"
#include "common/cmdline/CommandLine.h"
#include "common/settings/Settings.h"
#include "platform/glib/GLibMainLoop.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace pelmo;

namespace {

// Every entry may take the transfer's own time-outs; this only ends a hang.
constexpr auto kFlushTimeout = std::chrono::hours(1);

int FlushOutbox(const Settings& settings) {
    auto outbox = std::make_shared<Outbox>(Outbox::DefaultFolder());
    const size_t before = outbox->Pending().size();
    {
        UploadQueue queue(settings.uploadHost, outbox);
        queue.FlushOutbox();
        queue.WaitUntilIdle(kFlushTimeout);
    }
    const size_t left = outbox->Pending().size();
    std::cout << "outbox " << outbox->Folder() << ": " << (before > left ? before - left : 0)
              << " sent, " << left << " left\n";
    return left == 0 ? 0 : kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    const ProgramInfo info{
        "pelmo-upload",
        "Upload ./test.mp3 with a uid and a tid to the upload host, as the client does; or send "
        "the uploads kept in the outbox.",
        {{"--uid", "U", "value of the form field uid (required)"},
         {"--tid", "T", "value of the form field tid (required)"},
         {"--en", "E", "\"1\" posts to /Upfile_en.ashx, anything else to /Upfile.ashx (default 0)"},
         {"--flush-outbox", "",
          "send the failed uploads kept in the per-user outbox, oldest first, and exit (1 when "
          "some are left)"}},
        true,
        {"--upload-host"}};
    Settings settings = Settings::BuildDefaults();
    int exitCode = 0;
    auto commandLine = CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!commandLine)
        return exitCode;
    const bool flush = commandLine->Has("--flush-outbox");
    if (!flush && (!commandLine->Has("--uid") || !commandLine->Has("--tid")))
        return commandLine->UsageError("--uid and --tid are required");
    if (!ParseHostAndPort(settings.uploadHost))
        return commandLine->UsageError(
            "no usable upload host '" + settings.uploadHost +
            "': set PELMO_UPLOAD_HOST or --upload-host to HOST or HOST:PORT (port 1 to 65535)");
    if (flush)
        return FlushOutbox(settings);

    // The form would go out without its file: the host must not take that
    // for a recording.
    if (std::FILE* recording = std::fopen("test.mp3", "rbe")) {
        std::fclose(recording);
    } else {
        std::cerr << "pelmo-upload: cannot read " << std::filesystem::absolute("test.mp3").string()
                  << ": " << std::strerror(errno) << "; nothing was sent\n";
        return kExitFailure;
    }

    GLibMainLoop loop;
    bool finished = false;
    MainLoopUploadNotifyTarget window(loop, [&](unsigned long wParam, long) {
        finished = wParam == 1;
        loop.Quit();
    });
    UploadJob job{*commandLine->Value("--uid"), *commandLine->Value("--tid"),
                  commandLine->Value("--en").value_or("0"), &window};

    CSendData sendData;
    UploadResult result;
    std::thread worker(UploadWorker, &job, std::ref(sendData), settings.uploadHost,
                       [&](const UploadResult& outcome) { result = outcome; });
    loop.Run();
    worker.join();
    if (!finished)
        return kExitFailure;
    // The client counts any whole answer as delivered; a check of the host
    // still wants to hear of one that is not 2xx.
    const bool answered2xx = result.sent && result.code >= 200 && result.code <= 299;
    if (!result.sent)
        std::cerr << "pelmo-upload: " << result.failure << "\n";
    else if (!answered2xx)
        std::cerr << "pelmo-upload: delivered, but the upload host answered HTTP status "
                  << result.code << " (the client does not send such an upload again)\n";
    std::cout << "finished\n" << (answered2xx ? "Send succeeded" : "Send failed") << "\n";
    return answered2xx ? 0 : kExitFailure;
}

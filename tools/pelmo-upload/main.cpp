// pelmo-upload: one recording upload of ./test.mp3 to the configured upload
// host, run through the client's upload worker, for integration tests and for
// checking a deployment's upload host.

#include "client/upload/CSendData.h"
#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "client/upload/UploadWorker.h"
#include "common/cmdline/CommandLine.h"
#include "common/folders/Folders.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "platform/glib/GLibMainLoop.h"

#include <iostream>
#include <thread>

using namespace pelmo;

int main(int argc, char** argv) {
    const ProgramInfo info{
        "pelmo-upload",
        "Upload ./test.mp3 with a uid and a tid to the upload host, as the client does.",
        {{"--uid", "U", "value of the form field uid (required)"},
         {"--tid", "T", "value of the form field tid (required)"},
         {"--en", "E",
          "\"1\" posts to /Upfile_en.ashx, anything else to /Upfile.ashx (default 0)"}}};
    Settings settings = Settings::FromEnvironment();
    int exitCode = 0;
    auto commandLine = CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!commandLine)
        return exitCode;
    if (!commandLine->Has("--uid") || !commandLine->Has("--tid")) {
        std::cerr << "pelmo-upload: --uid and --tid are required\n"
                     "Try 'pelmo-upload --help' for more information.\n";
        return 2;
    }
    if (!ParseHostAndPort(settings.uploadHost))
        std::cerr << "pelmo-upload: no usable upload host ('" << settings.uploadHost
                  << "'); set PELMO_UPLOAD_HOST or --upload-host\n";

    GLibMainLoop loop;
    bool finished = false;
    MainLoopUploadNotifyTarget window(loop, [&](unsigned long wParam, long) {
        finished = wParam == 1;
        loop.Quit();
    });
    UploadJob job{*commandLine->Value("--uid"), *commandLine->Value("--tid"),
                  commandLine->Value("--en").value_or("0"), &window};

    CSendData sendData;
    CLog runLog;
    runLog.SetLogFolder(RunLogFolder(settings.logDir));
    bool sent = false;
    std::thread worker(UploadWorker, &job, std::ref(sendData), settings.uploadHost, &sent, &runLog);
    loop.Run();
    worker.join();
    if (!finished)
        return 1;
    std::cout << "finished\n" << (sent ? "Send succeeded" : "Send failed") << "\n";
    return 0;
}

#include "client/shell/StartupSequence.h"

#include "client/bridge/BridgeTrace.h"
#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/DeletionRecord.h"
#include "client/shell/StartupWindow.h"
#include "common/files/MakeDirs.h"
#include "common/folders/Folders.h"
#include "common/mainloop/MainLoop.h"
#include "common/net/DownloadToFile.h"
#include "common/settings/SettingsFile.h"
#include "common/xml/Xml.h"

#include <cstdio>
#include <sys/stat.h>
#include <system_error>

namespace pelmo {

namespace {

constexpr const char* kDefaultDocument = "INDEX.HTML";
constexpr int kIdleTimeoutMs = 20000;
constexpr const char* kSettingsFileName = "pelmocfg.xml";
constexpr const char* kDeletionRecordName = "VerDel.Dat";
constexpr int kBootMovieLayer = 0;
constexpr const char* kSettingsFileFailed = "打开资源更新文件失败！";
constexpr const char* kServerFailed = "本地服务无法启动，课程不能载入！";

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Only a record this client could have written counts; anything else is
// treated like a missing one.
bool LoadDeletionRecord(CXml& record, const std::string& path) {
    return record.LoadFile(path) && record.GetRootElement()->GetTagName() == "root";
}

} // namespace

StartupSequence::StartupSequence(IStartupWindow& window, IMoviePlayer& player, CHTTPServer& server,
                                 StartupOptions options)
    : m_window(window), m_player(player), m_server(server), m_options(std::move(options)),
      m_alive(std::make_shared<StartupSequence*>(this)) {}

StartupSequence::~StartupSequence() {
    m_alive.reset();
    m_stop.request_stop();
    for (std::thread* download : {&m_settingsFetch, &m_encoderDownload})
        if (download->joinable())
            download->join();
}

DownloadLimits StartupSequence::Limits() const {
    DownloadLimits limits;
    limits.stop = m_stop.get_token();
    limits.maxSize = m_options.settings.maxDownloadSize;
    // The settings file and the encoder library: a site that moved says so
    // in the run log, which the server's course fetches write too.
    CLog* runLog = &m_server;
    limits.onForeignRedirect = [runLog](long status, const std::string& from,
                                        const std::string& to) {
        runLog->WriteLine(RefusedRedirectMessage(from, to), "DownloadToFile",
                          static_cast<int>(status));
    };
    return limits;
}

void StartupSequence::RunStartup() {
    // Once per process: a second server start would abandon the first.
    if (m_hasRun)
        return;
    m_hasRun = true;
    m_programFolder =
        m_options.programFolder.empty() ? pelmo::ProgramFolder() : m_options.programFolder;
    m_settingsFolder =
        m_options.settingsFolder.empty() ? pelmo::SettingsFolder() : m_options.settingsFolder;

    m_server.SetContentUrl(m_options.settings.contentUrl);
    DownloadLimits serverLimits = Limits();
    serverLimits.stop = {};
    m_server.SetDownloadLimits(serverLimits);
    // Without a server of its own a movie address could name another user's
    // listener: nothing is loaded then.
    if (!m_server.Start(m_settingsFolder, kDefaultDocument, m_options.firstPort, kIdleTimeoutMs) ||
        m_server.GetPort() <= 0) {
        m_server.WriteLine("Local server not started, no movie loaded", "RunStartup",
                           m_options.firstPort);
        m_window.ShowMessage(kServerFailed);
        Finish();
        return;
    }
    Trace("server started");
    FetchSettingsFile();
}

void StartupSequence::FetchSettingsFile() {
    // Without a content site the copy of an earlier run is used, and whoever
    // runs the machine is told at once what to set.
    if (m_options.settings.contentUrl.empty()) {
        std::string message = NoContentSiteMessage();
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), message.c_str());
        m_server.WriteLine(message, "RunStartup", 0);
        ContinueStartup();
        return;
    }
    // A failed download leaves the copy of an earlier run, which is used then.
    std::string url = m_options.settings.contentUrl + kSettingsFileName;
    std::string path = m_settingsFolder + "/" + kSettingsFileName;
    if (IMainLoop* loop = m_options.mainLoop) {
        std::weak_ptr<StartupSequence*> alive = m_alive;
        try {
            m_settingsFetch = std::thread([url, path, limits = Limits(), loop, alive] {
                DownloadToFile(url, path, limits);
                loop->Post([alive] {
                    if (auto self = alive.lock())
                        (*self)->ContinueStartup();
                });
            });
            return;
        } catch (const std::system_error&) {
            // No thread: fetch here instead.
        }
    }
    DownloadToFile(url, path, Limits());
    ContinueStartup();
}

void StartupSequence::ContinueStartup() {
    if (m_settingsFetch.joinable())
        m_settingsFetch.join();
    Trace("settings file fetched");
    CXml settings;
    if (!LoadSettingsFile(settings)) {
        m_window.ShowMessage(kSettingsFileFailed);
        Finish();
        return;
    }
    ApplyDeletionList(settings);
    settings.Close();
    // Files of cleared modules may be held open from before.
    m_server.ForgetOpenFiles();
    Trace("changed modules cleared");

    m_window.HideLoadingLabel();
    LoadBootMovie();
    EnsureEncoderLibrary();
    Finish();
}

void StartupSequence::Trace(std::string_view step) const {
    if (m_options.trace)
        m_options.trace->StartupStep(step);
}

void StartupSequence::Finish() {
    m_finished = true;
    if (m_options.onFinished)
        m_options.onFinished();
}

bool StartupSequence::LoadSettingsFile(CXml& settings) {
    return settings.LoadFile(m_settingsFolder + "/" + kSettingsFileName);
}

void StartupSequence::ApplyDeletionList(const CXml& settings) {
    std::string recordPath = m_settingsFolder + "/" + kDeletionRecordName;
    CXml record;
    if (LoadDeletionRecord(record, recordPath))
        SyncDeletionRecord(settings, record, m_settingsFolder);
    else
        StartNewDeletionRecord(settings, record, m_settingsFolder);
    // Clearing may have taken the settings folder itself.
    MakeDirs(m_settingsFolder);
    record.SaveFile(recordPath);
    record.Close();
}

void StartupSequence::LoadBootMovie() {
    // The port its own socket reports, and only while it still listens there.
    if (!m_server.IsRunning() || m_server.GetPort() <= 0)
        return;
    std::string address =
        "http://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/pelmoboot.swf";
    m_player.LoadMovie(kBootMovieLayer, address);
    m_player.Play();
}

void StartupSequence::EnsureEncoderLibrary() {
    if (m_encoderDownload.joinable() || Exists(EncoderLibraryPath(m_programFolder)))
        return;
    // Without a key nothing downloaded could be installed.
    if (m_options.settings.signingKey.empty() || m_options.settings.contentUrl.empty())
        return;
    LameDownloadJob job{m_programFolder, m_options.settings.contentUrl,
                        m_options.settings.signingKey, Limits()};
    try {
        m_encoderDownload = std::thread(LameDownloadThread, std::move(job));
    } catch (const std::system_error&) {
        // No thread: MP3 output fails until a later start fetches the library.
    }
}

bool StartupSequence::WaitForEncoderDownload() {
    if (!m_encoderDownload.joinable())
        return false;
    m_encoderDownload.join();
    return true;
}

} // namespace pelmo

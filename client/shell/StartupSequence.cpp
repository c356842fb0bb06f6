#include "client/shell/StartupSequence.h"

#include "client/shell/DeletionRecord.h"
#include "common/files/MakeDirs.h"
#include "common/net/DownloadToFile.h"
#include "common/folders/Folders.h"
#include "client/server/HTTPServer.h"
#include "client/bridge/MoviePlayer.h"
#include "client/shell/StartupWindow.h"
#include "common/xml/Xml.h"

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
    : m_window(window), m_player(player), m_server(server), m_options(std::move(options)) {}

StartupSequence::~StartupSequence() {
    if (m_encoderDownload.joinable())
        m_encoderDownload.detach();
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

    // Its result is not acted on: a server that failed shows as a movie that
    // does not load.
    m_server.SetContentUrl(m_options.settings.contentUrl);
    m_server.Start(m_settingsFolder, kDefaultDocument, m_options.firstPort, kIdleTimeoutMs);

    CXml settings;
    if (!RefreshSettingsFile(settings)) {
        m_window.ShowMessage(kSettingsFileFailed);
        return;
    }
    ApplyDeletionList(settings);
    settings.Close();

    m_window.HideLoadingLabel();
    LoadBootMovie();
    EnsureEncoderLibrary();
}

bool StartupSequence::RefreshSettingsFile(CXml& settings) {
    std::string path = m_settingsFolder + "/" + kSettingsFileName;
    // A failed download leaves the copy of an earlier run, which is used then.
    if (!m_options.settings.contentUrl.empty())
        DownloadToFile(m_options.settings.contentUrl + kSettingsFileName, path);
    return settings.LoadFile(path);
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
                        m_options.settings.signingKey};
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

#pragma once

#include "client/shell/LameDownloadThread.h"
#include "common/net/DownloadToFile.h"
#include "common/settings/Settings.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace pelmo {

class BridgeTrace;
class CHTTPServer;
class CXml;
class IMainLoop;
class IMoviePlayer;
class IStartupWindow;

struct StartupOptions {
    Settings settings;          // content site base URL, signing key
    std::string programFolder;  // empty: the folder of the running executable
    std::string settingsFolder; // empty: the per-user settings folder
    int firstPort = 9898;       // 0: any free port (tests)
    // Given, the settings file is fetched off the main thread and the rest
    // of the start-up follows through the loop, so the window (and the
    // player's page, which loads meanwhile) answers while the content site is
    // slow; without one, everything runs inside RunStartup.
    IMainLoop* mainLoop = nullptr;
    // Told once the start-up has gone as far as it goes: the boot movie
    // handed over, or the failure shown. On the main thread.
    std::function<void()> onFinished;
    // Each step, when set (PELMO_TRACE=startup).
    BridgeTrace* trace = nullptr;
};

// The client's start-up, run once on the main thread after the main window
// has opened: starts the local content server on the settings folder,
// refreshes the settings file from the content site, clears the cached
// modules whose version changed, hands the boot movie to the player, and
// fetches the encoder library in the background when it is missing.
class StartupSequence {
public:
    StartupSequence(IStartupWindow& window, IMoviePlayer& player, CHTTPServer& server,
                    StartupOptions options);
    // Downloads still running are stopped and waited for (they end at once).
    ~StartupSequence();
    StartupSequence(const StartupSequence&) = delete;
    StartupSequence& operator=(const StartupSequence&) = delete;

    // Runs once; later calls do nothing.
    void RunStartup();
    // True once the start-up has gone as far as it goes.
    bool HasFinished() const { return m_finished; }

    // Known once RunStartup has begun.
    const std::string& ProgramFolder() const { return m_programFolder; }
    const std::string& SettingsFolder() const { return m_settingsFolder; }

    // For tools and tests: true when an encoder download was started; returns
    // once it has ended.
    bool WaitForEncoderDownload();

private:
    DownloadLimits Limits() const;
    void FetchSettingsFile();
    void ContinueStartup();
    bool LoadSettingsFile(CXml& settings);
    void ApplyDeletionList(const CXml& settings);
    void LoadBootMovie();
    void EnsureEncoderLibrary();
    void Finish();
    void Trace(std::string_view step) const;

    IStartupWindow& m_window;
    IMoviePlayer& m_player;
    CHTTPServer& m_server;
    StartupOptions m_options;
    std::string m_programFolder;
    std::string m_settingsFolder;
    bool m_hasRun = false;
    bool m_finished = false;
    std::stop_source m_stop;
    // Tasks posted to the loop run only while this lives.
    std::shared_ptr<StartupSequence*> m_alive;
    std::thread m_settingsFetch;
    std::thread m_encoderDownload;
};

} // namespace pelmo

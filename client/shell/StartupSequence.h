#pragma once

#include "client/shell/LameDownloadThread.h"
#include "common/settings/Settings.h"

#include <string>
#include <thread>

namespace pelmo {

class CHTTPServer;
class CXml;
class IMoviePlayer;
class IStartupWindow;

struct StartupOptions {
    Settings settings;          // content site base URL, signing key
    std::string programFolder;  // empty: the folder of the running executable
    std::string settingsFolder; // empty: the per-user settings folder
    int firstPort = 9898;       // 0: any free port (tests)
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
    // An encoder download still running is not waited for.
    ~StartupSequence();
    StartupSequence(const StartupSequence&) = delete;
    StartupSequence& operator=(const StartupSequence&) = delete;

    // Runs once; later calls do nothing.
    void RunStartup();

    // Known once RunStartup has begun.
    const std::string& ProgramFolder() const { return m_programFolder; }
    const std::string& SettingsFolder() const { return m_settingsFolder; }

    // For tools and tests: true when an encoder download was started; returns
    // once it has ended.
    bool WaitForEncoderDownload();

private:
    bool RefreshSettingsFile(CXml& settings);
    void ApplyDeletionList(const CXml& settings);
    void LoadBootMovie();
    void EnsureEncoderLibrary();

    IStartupWindow& m_window;
    IMoviePlayer& m_player;
    CHTTPServer& m_server;
    StartupOptions m_options;
    std::string m_programFolder;
    std::string m_settingsFolder;
    bool m_hasRun = false;
    std::thread m_encoderDownload;
};

} // namespace pelmo

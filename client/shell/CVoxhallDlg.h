#pragma once

#include "client/audio/CAudioPlayRec.h"
#include "client/bridge/BridgeCommands.h"
#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/KeyRules.h"
#include "client/shell/MainWindow.h"
#include "client/shell/StartupSequence.h"
#include "client/shell/StartupWindow.h"
#include "client/shell/WindowLayout.h"
#include "client/upload/RecordingUploads.h"
#include "common/mainloop/WindowTimers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

class IEncoderBinding;
class IMainLoop;
class IMessageBox;
class IMixerSystem;
class IUploadNotifyTarget;
class IWavFiles;
class IWaveSystem;
class UploadQueue;

// Makes the player inside the window; its movie calls go to the handler.
using MoviePlayerFactory = std::function<std::unique_ptr<IMoviePlayer>(MovieCallHandler)>;

// The parts of the machine the main window works with; all outlive it.
struct VoxhallServices {
    IMainLoop& loop;
    IMessageBox& messages;
    IMainWindow& window;
    IWaveSystem& waveDevices;
    IMixerSystem& mixers;
    IWavFiles& wavFiles;
    IEncoderBinding& encoder;
    UploadQueue& uploads;
    IUploadNotifyTarget& uploadTarget; // delivers to OnUploadFinished
    MoviePlayerFactory makePlayer;
    StartupOptions startup;
    // Where the last whole recording is kept (RecordingUploads).
    std::string lastRecording;
};

inline constexpr unsigned kStartupTimerId = 100005;
inline constexpr unsigned kStartupTimerMs = 100;
inline constexpr unsigned kAboutCommandId = 16;
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// The main window: hosts the movie, owns the audio engine, the player, the
// local server and the settings folder for the whole run, and answers the
// movie's commands. The toolkit window is its backend (IMainWindow).
// Main thread only.
class CVoxhallDlg final : public IBridgeCommands, public IStartupWindow, public IMainWindowEvents {
public:
    explicit CVoxhallDlg(VoxhallServices& services);
    // Stops the server before the other members go, in reverse order.
    ~CVoxhallDlg() override;
    CVoxhallDlg(const CVoxhallDlg&) = delete;
    CVoxhallDlg& operator=(const CVoxhallDlg&) = delete;

    // Creates the window, initialises it and runs it until it ends; returns
    // the result it ended with (kDialogOk or kDialogCancel). The server is
    // stopped when this returns.
    int DoModal();

    // The window's events, as the backend reports them.
    bool OnInitDialog();
    void OnTimer(unsigned timerId);
    void OnSysCommand(unsigned commandId) override;
    void OnClose() override;
    KeyDecision OnKey(const KeyMessage& message) override;
    std::optional<std::string> OnMovieCall(const std::string& request);
    int OnUploadFinished(unsigned long wParam, long lParam);

    void SetWindowMode(bool fullScreen);
    // None until the start-up has given the window its first layout.
    std::optional<WindowMode> CurrentWindowMode() const { return m_windowMode; }

    // IBridgeCommands
    void RecUpload(const std::string& uid, const std::string& tid,
                   const std::string& enFlag) override;
    void PlayLuYin() override;
    void CloseWinExe() override;
    void LocalFileClear() override;
    void RecStart() override;
    void RecStop() override;
    void ToggleWindowLayout() override;
    int CountOutputDevices() override;
    int CountInputDevices() override;

    // IStartupWindow
    void HideLoadingLabel() override;
    void ShowMessage(const std::string& text) override;

    bool PrepareRecordingFile(const std::string& extension);

    CAudioPlayRec& AudioEngine() { return m_audioEngine; }
    CHTTPServer& Server() { return m_server; }
    IMoviePlayer* Player() { return m_player.get(); }
    // Empty until the start-up has run.
    std::string SettingsFolder() const;

private:
    void TraceStartup(std::string_view step) const;

    VoxhallServices& m_services;
    std::optional<WindowMode> m_windowMode;
    WindowTimers m_timers;
    // Outlives the engine, whose end completes a recording that uploads may
    // wait for.
    RecordingUploads m_recordingUploads;

    // The designed members, in declaration order; destroyed in reverse.
    const int m_channelMode = 0;
    CAudioPlayRec m_audioEngine;
    std::unique_ptr<IMoviePlayer> m_player;
    CHTTPServer m_server;
    std::unique_ptr<StartupSequence> m_startup; // keeps the settings folder
};

} // namespace pelmo

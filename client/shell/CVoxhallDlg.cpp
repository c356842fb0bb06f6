#include "client/shell/CVoxhallDlg.h"

#include "client/audio/CVolumeInXXX.h"
#include "client/bridge/BridgeTrace.h"
#include "client/bridge/MovieCall.h"
#include "client/bridge/MoviePlayer.h"
#include "client/shell/ClearFolder.h"
#include "client/shell/WindowLayout.h"
#include "client/upload/UploadQueue.h"
#include "common/messagebox/MessageBox.h"
#include "common/settings/pelmo_build_config.h"

namespace pelmo {

namespace {

constexpr const char* kCaption = "pelmo";
constexpr const char* kWindowCaption = "pelmo " PELMO_VERSION;
constexpr const char* kAboutItemText = "关于 pelmo";
constexpr const char* kAudioInitFailed = "录音设备初始化失败,部分功能无法使用!";

} // namespace

CVoxhallDlg::CVoxhallDlg(VoxhallServices& services)
    : m_services(services), m_timers(services.loop),
      m_recordingUploads(services.uploads, services.lastRecording),
      m_audioEngine(services.loop, services.messages, services.waveDevices, services.wavFiles,
                    services.encoder, kCaption),
      m_server(services.startup.settings.contentUrl) {
    m_audioEngine.SetRecordingCompleteListener(
        [this] { m_recordingUploads.OnRecordingComplete(); });
}

CVoxhallDlg::~CVoxhallDlg() {
    // Whichever way the window ended, no server thread outlives the server.
    m_server.Shutdown();
    m_timers.KillTimer(kStartupTimerId);
}

int CVoxhallDlg::DoModal() {
    m_services.window.Create(kWindowCaption, *this);
    OnInitDialog();
    const int result = m_services.window.RunModal();
    // OnClose did it already; after CloseWinExe it happens here.
    m_server.Shutdown();
    return result;
}

bool CVoxhallDlg::OnInitDialog() {
    IMainWindow& window = m_services.window;
    m_player =
        m_services.makePlayer([this](const std::string& request) { return OnMovieCall(request); });
    StartupOptions startup = m_services.startup;
    // The layout follows the start-up, also when its settings fetch runs
    // off this thread: the movie is handed over first. It switches like the
    // movie's call does, so the first layout is the windowed one unless the
    // movie switched meanwhile.
    startup.onFinished = [this] { ToggleWindowLayout(); };
    m_startup = std::make_unique<StartupSequence>(*this, *m_player, m_server, std::move(startup));

    window.AddAboutItem(kAboutCommandId, kAboutItemText);
    window.SetIcon();
    window.HideProgressBar();
    m_timers.SetTimer(kStartupTimerId, kStartupTimerMs,
                      [this](unsigned timerId) { OnTimer(timerId); });

    // Probing the sound devices takes a while: the window shows first.
    window.UpdateWindow();
    TraceStartup("window shown");
    const uint32_t device = FindInputDevice(m_services.mixers);
    if (!m_audioEngine.Init(device))
        ShowMessage(kAudioInitFailed);
    TraceStartup("sound devices set up");
    return true;
}

void CVoxhallDlg::OnTimer(unsigned timerId) {
    if (timerId != kStartupTimerId)
        return;
    m_timers.KillTimer(kStartupTimerId);
    TraceStartup("start-up timer");
    // When it is done, the window takes its first layout.
    m_startup->RunStartup();
}

void CVoxhallDlg::TraceStartup(std::string_view step) const {
    if (m_services.startup.trace)
        m_services.startup.trace->StartupStep(step);
}

void CVoxhallDlg::OnSysCommand(unsigned commandId) {
    if ((commandId & 0xFFF0u) == kAboutCommandId)
        m_services.window.ShowAbout();
}

void CVoxhallDlg::OnClose() {
    m_server.Shutdown();
    m_services.window.EndDialog(kDialogCancel);
}

KeyDecision CVoxhallDlg::OnKey(const KeyMessage& message) {
    return PreTranslateMessage(message);
}

std::optional<std::string> CVoxhallDlg::OnMovieCall(const std::string& request) {
    return pelmo::OnMovieCall(request, *this);
}

int CVoxhallDlg::OnUploadFinished(unsigned long wParam, long lParam) {
    if (!m_player)
        return 0;
    return pelmo::OnUploadFinished(*m_player, wParam, lParam);
}

void CVoxhallDlg::SetWindowMode(bool fullScreen) {
    IMainWindow& window = m_services.window;
    const MonitorArea monitor = window.GetMonitor();
    WindowLayout layout;
    m_windowMode = fullScreen ? WindowMode::FullScreen : WindowMode::Windowed;
    if (fullScreen)
        layout = FullScreenLayout(monitor, window.GetBorderSize());
    else
        layout = WindowedLayout(monitor, window.GetFrameExtents());
    window.SetDecorated(layout.decorated);
    window.SetFullScreen(layout.fullScreen);
    window.MoveResize(layout.window, layout.raise);
    window.PlacePlayer(layout.player);
}

void CVoxhallDlg::RecUpload(const std::string& uid, const std::string& tid,
                            const std::string& enFlag) {
    // Never a half-written test.mp3: while the engine stops, the upload waits
    // for the files; during a new recording the last whole one goes.
    UploadJob job{uid, tid, enFlag, &m_services.uploadTarget};
    m_recordingUploads.Request(
        job, RecordingFilesFrom(m_audioEngine.RecordingFilesComplete(),
                                m_audioEngine.GetState() == CAudioPlayRec::State::Capturing));
}

void CVoxhallDlg::PlayLuYin() {
    m_audioEngine.StartPlayback();
}

void CVoxhallDlg::CloseWinExe() {
    m_services.window.EndDialog(kDialogOk);
}

void CVoxhallDlg::LocalFileClear() {
    const std::string folder = SettingsFolder();
    // Before the start-up has run there is no folder of this run to clear.
    if (!folder.empty())
        ClearFolder(folder);
    m_server.ForgetOpenFiles();
}

void CVoxhallDlg::RecStart() {
    if (!m_audioEngine.StartCapture(m_channelMode))
        return;
    // A failing WAV output does not keep the MP3 output from opening.
    PrepareRecordingFile("wav");
    PrepareRecordingFile("mp3");
}

bool CVoxhallDlg::PrepareRecordingFile(const std::string& extension) {
    if (m_audioEngine.GetState() != CAudioPlayRec::State::Capturing)
        return false;
    return m_audioEngine.OpenOutput(0, "test." + extension);
}

void CVoxhallDlg::RecStop() {
    m_audioEngine.Stop();
}

// Before the first layout, the windowed one.
void CVoxhallDlg::ToggleWindowLayout() {
    SetWindowMode(m_windowMode == WindowMode::Windowed);
}

int CVoxhallDlg::CountOutputDevices() {
    return static_cast<int>(m_services.waveDevices.PlaybackDeviceCount());
}

int CVoxhallDlg::CountInputDevices() {
    return static_cast<int>(m_services.waveDevices.CaptureDeviceCount());
}

void CVoxhallDlg::HideLoadingLabel() {
    m_services.window.HideLoadingLabel();
}

void CVoxhallDlg::ShowMessage(const std::string& text) {
    m_services.messages.Show(text, kCaption);
}

std::string CVoxhallDlg::SettingsFolder() const {
    return m_startup ? m_startup->SettingsFolder() : std::string();
}

} // namespace pelmo

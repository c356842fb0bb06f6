#pragma once

#include "client/audio/IEncoderBinding.h"
#include "client/audio/IWavFiles.h"
#include "client/audio/OutputSlots.h"
#include "client/audio/PcmFormat.h"
#include "client/audio/WaveDevice.h"
#include "client/audio/WaveformView.h"
#include "common/mainloop/MainLoop.h"
#include "common/mainloop/WindowTimers.h"
#include "common/messagebox/MessageBox.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelmo {

// The client's audio engine: records from a capture device into up to two
// output slots (a WAV file and an MP3 stream each) and plays "test.wav" back
// through the playback device of the same number. Main thread only; device
// events and the stop timers arrive through the main loop.
class CAudioPlayRec {
public:
    enum class State : int32_t {
        Uninitialised = 0,
        Ready = 1,
        Playing = 2,
        Capturing = 3,
        Stopping = 4,
    };

    static constexpr unsigned kCaptureStopTimer = 1;
    static constexpr unsigned kPlaybackStopTimer = 2;
    static constexpr uint32_t kBufferBytes = 4096;

    // Messages are shown with `messageCaption` as their title. The WAV files
    // and the encoder binding are the engine's output state; they must
    // outlive it.
    CAudioPlayRec(IMainLoop& loop, IMessageBox& messages, IWaveSystem& devices, IWavFiles& wavFiles,
                  IEncoderBinding& encoder, std::string messageCaption);
    ~CAudioPlayRec();
    CAudioPlayRec(const CAudioPlayRec&) = delete;
    CAudioPlayRec& operator=(const CAudioPlayRec&) = delete;

    // Chooses the device (kDefaultWaveDevice for the default) and creates the
    // engine's view with the given size (0 x 0: hidden, draws nothing).
    bool Init(uint32_t deviceIndex, int viewWidth = 0, int viewHeight = 0);
    // Channel mode 0 mono, 1 interleaved stereo, 2 stereo split over slots 0 and 1.
    bool StartCapture(int channelMode);
    bool OpenOutput(int slot, const std::string& fileName);
    void Stop();
    bool StartPlayback();

    State GetState() const { return m_state; }
    // Called after every change of state (for the tool and the window).
    void SetStateListener(std::function<void(State)> listener);

    // Whether the recording files are whole: no capture is writing them.
    // False from StartCapture until the stop has completed the outputs.
    bool RecordingFilesComplete() const { return !m_captureDevice; }
    // Called each time a capture's outputs have been completed, right after
    // the last file was closed; also when the engine is destroyed while it
    // records, from its destructor.
    void SetRecordingCompleteListener(std::function<void()> listener);

    int32_t QueuedCount() const { return m_queuedCount; }
    uint16_t BufferCount() const { return m_bufferCount; }
    uint32_t BufferSize() const { return m_bufferSize; }
    const PcmFormat& Format() const { return m_format; }
    int ChannelMode() const { return m_channelMode; }
    const std::string& Caption() const { return m_caption; }
    WaveformView& View() { return m_view; }

    // Buffer count for a format: rate / 11025 + bytes per sample + channels.
    static uint16_t BufferCountFor(const PcmFormat& format);
    static PcmFormat CaptureFormat(int channelMode);

private:
    class DeviceEvents;

    void SelectDevice(uint32_t deviceIndex);
    void SetState(State state);
    void AllocateBuffers();
    void ReleaseBuffers();
    bool IsCurrentHeader(const WaveHeader& header) const;
    size_t IndexOf(const WaveHeader& header) const;
    WaveHeader& FreshHeader(size_t index, uint32_t length);
    bool QueueHeader(IWaveDevice& device, WaveHeader& header, const char* prepareFailed,
                     const char* addFailed);
    WaveEventPoster NewEventPoster(WaveDirection direction);

    void OnBufferDone(WaveDirection direction, WaveHeader& header);
    void OnDeviceClosed(WaveDirection direction);
    void OnCaptureBuffer(WaveHeader& header);
    size_t WriteToOutputs(const WaveHeader& header);
    void OnPlaybackBuffer(WaveHeader& header);
    void OnTimer(unsigned timerId);
    void EnterStopping(unsigned timerId, unsigned timeoutMs);

    size_t SplitChannels(const uint8_t* data, size_t length);
    void DrawTraces(size_t bytesPerChannel);
    bool QueuePlaybackBuffer(size_t index, uint32_t byteCount);
    void CloseFailedCapture();
    void CloseFailedPlayback();
    void FinishCapture();
    void FinishPlayback();
    void CloseAll();

    void Show(const std::string& text);
    void ReportDeviceError(WaveResult code, const char* operation);

    IMainLoop& m_loop;
    IMessageBox& m_messages;
    IWaveSystem& m_devices;
    IWavFiles& m_wav;
    IEncoderBinding& m_encoder;
    std::string m_messageCaption;
    WindowTimers m_timers;
    std::function<void(State)> m_stateListener;
    std::function<void()> m_recordingCompleteListener;

    std::string m_caption;
    int32_t m_queuedCount = 0;
    WaveformView m_view;
    State m_state = State::Uninitialised;
    // Whose error texts ReportDeviceError shows.
    WaveDirection m_direction = WaveDirection::Playback;
    uint32_t m_deviceIndex = kDefaultWaveDevice;
    PcmFormat m_format;
    int m_channelMode = 0;
    // Whether the buffers the stop hands back still go to the outputs (not
    // after a failed write).
    bool m_keepStoppedBuffers = true;
    std::unique_ptr<IWaveDevice> m_captureDevice;
    std::unique_ptr<IWaveDevice> m_playbackDevice;
    // Receives the events of the device opened last; replaced at every open,
    // so that a closed device's late events never reach a newer one's state.
    std::shared_ptr<DeviceEvents> m_deviceEvents;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::array<uint8_t, kBufferBytes> m_leftChannel{};
    std::array<uint8_t, kBufferBytes> m_rightChannel{};
    std::unique_ptr<WaveHeader[]> m_headers;
    uint32_t m_bufferSize = 1024;
    uint16_t m_bufferCount = 0;
};

} // namespace pelmo

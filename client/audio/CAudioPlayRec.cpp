#include "client/audio/CAudioPlayRec.h"

#include "client/audio/WaveEventPoster.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace pelmo {

namespace {

constexpr unsigned kStopTimerMs = 1000;
constexpr size_t kErrorTextChars = 100;
// A corrupt "test.wav" must not make the engine allocate without bound; no
// real format comes near this many buffers.
constexpr uint16_t kMaxBufferCount = 64;

std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

bool NamesMp3(const std::string& lowerName) {
    const size_t at = lowerName.find(".mp3");
    return at != std::string::npos && at + 4 == lowerName.size();
}

// Lets a device go without a word: its buffers come back, it closes.
void DropDevice(std::unique_ptr<IWaveDevice>& device) {
    device->Reset();
    device->Close();
    device.reset();
}

} // namespace

// Forwards one device's events to the engine, tagged with its direction.
class CAudioPlayRec::DeviceEvents final : public IWaveEvents {
public:
    DeviceEvents(CAudioPlayRec& engine, WaveDirection direction)
        : m_engine(engine), m_direction(direction) {}

    void OnBufferDone(WaveHeader& header) override { m_engine.OnBufferDone(m_direction, header); }
    void OnDeviceClosed() override { m_engine.OnDeviceClosed(m_direction); }

private:
    CAudioPlayRec& m_engine;
    WaveDirection m_direction;
};

CAudioPlayRec::CAudioPlayRec(IMainLoop& loop, IMessageBox& messages, IWaveSystem& devices,
                             IWavFiles& wavFiles, IEncoderBinding& encoder,
                             std::string messageCaption)
    : m_loop(loop), m_messages(messages), m_devices(devices), m_wav(wavFiles), m_encoder(encoder),
      m_messageCaption(std::move(messageCaption)), m_timers(loop) {
    m_view.SetBackgroundColour({0, 0, 0});
}

CAudioPlayRec::~CAudioPlayRec() {
    m_stateListener = nullptr;
    CloseAll();
}

void CAudioPlayRec::SetStateListener(std::function<void(State)> listener) {
    m_stateListener = std::move(listener);
}

void CAudioPlayRec::SetRecordingCompleteListener(std::function<void()> listener) {
    m_recordingCompleteListener = std::move(listener);
}

void CAudioPlayRec::SetState(State state) {
    const bool changed = state != m_state;
    m_state = state;
    if (changed && m_stateListener)
        m_stateListener(state);
}

uint16_t CAudioPlayRec::BufferCountFor(const PcmFormat& format) {
    const uint32_t count = format.samplesPerSec / 11025 + format.bitsPerSample / 8 +
                           static_cast<uint32_t>(format.channels);
    return static_cast<uint16_t>(std::clamp<uint32_t>(count, 1, kMaxBufferCount));
}

PcmFormat CAudioPlayRec::CaptureFormat(int channelMode) {
    return CapturePcmFormat(channelMode == 0 ? 1 : 2);
}

void CAudioPlayRec::Show(const std::string& text) {
    m_messages.Show(text, m_messageCaption);
}

void CAudioPlayRec::ReportDeviceError(WaveResult code, const char* operation) {
    std::string text = m_devices.ErrorText(m_direction, code);
    if (text.size() > kErrorTextChars - 1)
        text.resize(kErrorTextChars - 1);
    char message[256];
    std::snprintf(message, sizeof message, "WAVEIN:%x:%s %s", static_cast<unsigned>(code),
                  text.c_str(), operation);
    Show(message);
}

// ---- Set-up ----

void CAudioPlayRec::SelectDevice(uint32_t deviceIndex) {
    CloseAll();
    m_deviceIndex = deviceIndex;
    m_caption = m_devices.CaptureDeviceName(deviceIndex).value_or(std::string());
    m_view.SetCaption(m_caption);
    if (m_view.IsCreated())
        m_view.InvalidateCaption();
}

bool CAudioPlayRec::Init(uint32_t deviceIndex, int viewWidth, int viewHeight) {
    SelectDevice(deviceIndex);
    if (deviceIndex != kDefaultWaveDevice && !(deviceIndex < m_devices.CaptureDeviceCount() &&
                                               deviceIndex < m_devices.PlaybackDeviceCount())) {
        Show("Error audio device");
        return false;
    }
    m_bufferSize = kBufferBytes;
    if (!m_view.Create(viewWidth, viewHeight)) {
        Show("Create window failed");
        return false;
    }
    m_view.Invalidate();
    SetState(State::Ready);
    return true;
}

// ---- Buffers ----

void CAudioPlayRec::AllocateBuffers() {
    ReleaseBuffers();
    m_bufferCount = BufferCountFor(m_format);
    m_buffers.assign(m_bufferCount, std::vector<uint8_t>(m_bufferSize, 0));
    m_headers = std::make_unique<WaveHeader[]>(m_bufferCount);
}

void CAudioPlayRec::ReleaseBuffers() {
    if (m_captureDevice || m_playbackDevice)
        return;
    m_buffers.clear();
    m_headers.reset();
    m_bufferCount = 0;
}

size_t CAudioPlayRec::IndexOf(const WaveHeader& header) const {
    return static_cast<size_t>(&header - m_headers.get());
}

// A late event of a device that has since been finished may name a header
// of a buffer set that is gone; only the current set's headers are handled.
bool CAudioPlayRec::IsCurrentHeader(const WaveHeader& header) const {
    for (size_t i = 0; i < m_bufferCount; ++i)
        if (&m_headers[i] == &header)
            return true;
    return false;
}

// Header `index`, emptied and pointed at its buffer.
WaveHeader& CAudioPlayRec::FreshHeader(size_t index, uint32_t length) {
    WaveHeader& header = m_headers[index];
    header = WaveHeader{};
    header.data = m_buffers[index].data();
    header.bufferLength = length;
    return header;
}

// Prepares the header and hands it to the device; a failing call is reported
// with its text.
bool CAudioPlayRec::QueueHeader(IWaveDevice& device, WaveHeader& header, const char* prepareFailed,
                                const char* addFailed) {
    if (WaveResult r = device.PrepareHeader(header)) {
        ReportDeviceError(r, prepareFailed);
        return false;
    }
    if (WaveResult r = device.AddBuffer(header)) {
        ReportDeviceError(r, addFailed);
        return false;
    }
    return true;
}

WaveEventPoster CAudioPlayRec::NewEventPoster(WaveDirection direction) {
    m_deviceEvents = std::make_shared<DeviceEvents>(*this, direction);
    return WaveEventPoster(m_loop, m_deviceEvents);
}

// ---- Capture ----

bool CAudioPlayRec::StartCapture(int channelMode) {
    if (m_state == State::Capturing)
        return true;
    m_direction = WaveDirection::Capture;
    if (m_state != State::Ready) {
        Show("Class status error");
        return false;
    }
    m_encoder.ResetEncoderSlots();
    m_keepStoppedBuffers = true;
    m_format = CaptureFormat(channelMode);
    m_channelMode = channelMode;
    AllocateBuffers();

    WaveOpenResult opened =
        m_devices.OpenCapture(m_deviceIndex, m_format, NewEventPoster(WaveDirection::Capture));
    if (opened.code != kWaveOk || !opened.device) {
        ReportDeviceError(opened.code, "waveInOpen()");
        ReleaseBuffers();
        return false;
    }
    m_captureDevice = std::move(opened.device);

    // A buffer that cannot be queued is left out; the others still are.
    for (size_t i = 0; i < m_bufferCount; ++i) {
        if (QueueHeader(*m_captureDevice, FreshHeader(i, m_bufferSize),
                        "AddInputBufferToQueue Failed", "waveInAddBuffer() failed"))
            ++m_queuedCount;
    }

    if (WaveResult r = m_captureDevice->Start()) {
        ReportDeviceError(r, "waveInStart() failed");
        CloseFailedCapture();
        return false;
    }
    SetState(State::Capturing);
    return true;
}

// A capture that could not start must not keep the device or the buffers.
void CAudioPlayRec::CloseFailedCapture() {
    DropDevice(m_captureDevice);
    m_queuedCount = 0;
    ReleaseBuffers();
}

bool CAudioPlayRec::OpenOutput(int slot, const std::string& fileName) {
    const std::string name = ToLower(fileName);
    if (NamesMp3(name)) {
        if (m_format.bitsPerSample == 8) {
            Show("Cannot record 8 bits mp3");
            return false;
        }
        if (!m_encoder.BindEncoder())
            return false;
        return m_encoder.OpenEncoderStream(slot, name, m_format, m_channelMode,
                                           static_cast<size_t>(m_bufferCount) * m_bufferSize);
    }
    return m_wav.CreateWavOutput(slot, name, m_format, m_channelMode);
}

void CAudioPlayRec::OnBufferDone(WaveDirection direction, WaveHeader& header) {
    if (!IsCurrentHeader(header))
        return;
    // Buffers handed back by the finishing reset or close of a device come
    // after the device was let go; they carry nothing for the engine.
    if (direction == WaveDirection::Capture && m_captureDevice)
        OnCaptureBuffer(header);
    else if (direction == WaveDirection::Playback && m_playbackDevice)
        OnPlaybackBuffer(header);
}

void CAudioPlayRec::OnDeviceClosed(WaveDirection direction) {
    if (direction == WaveDirection::Capture)
        m_queuedCount = 0;
    m_direction = WaveDirection::Playback;
    SetState(State::Ready);
}

void CAudioPlayRec::OnCaptureBuffer(WaveHeader& header) {
    if (WaveResult r = m_captureDevice->UnprepareHeader(header)) {
        ReportDeviceError(r, "waveInUnprepareHeader() failed");
        return;
    }
    if (m_state != State::Capturing) {
        // The stop's reset handed this buffer back with what was captured
        // before the stop; it is not queued again.
        if (m_keepStoppedBuffers)
            WriteToOutputs(header);
        if (m_queuedCount <= 1)
            FinishCapture();
        else
            --m_queuedCount;
        return;
    }
    const size_t perChannel = WriteToOutputs(header);
    if (m_state != State::Capturing) {
        --m_queuedCount;
        Show("Write file failed");
        return;
    }
    if (!QueueHeader(*m_captureDevice, header, "waveInPrepareHeader() failed",
                     "waveInAddBuffer() failed"))
        return;
    DrawTraces(perChannel);
}

// Writes the buffer's samples to every open output and returns the bytes per
// channel. A short WAV write stops the capture and keeps the rest of the
// stop's buffers from the outputs.
size_t CAudioPlayRec::WriteToOutputs(const WaveHeader& header) {
    const size_t recorded = std::min(header.bytesRecorded, header.bufferLength);
    const size_t perChannel = SplitChannels(header.data, recorded);
    if (recorded == 0)
        return 0;
    std::array<const uint8_t*, kOutputSlotCount> data{header.data, header.data};
    std::array<size_t, kOutputSlotCount> length{recorded, recorded};
    if (m_channelMode == 2) {
        data = {m_leftChannel.data(), m_rightChannel.data()};
        length = {perChannel, perChannel};
    }

    for (int slot = 0; slot < kOutputSlotCount; ++slot) {
        if (!m_wav.HasWavFile(slot))
            continue;
        if (m_wav.WriteWavData(slot, data[slot], length[slot]) < length[slot]) {
            m_keepStoppedBuffers = false;
            if (m_state == State::Capturing)
                Stop();
            else
                Show("Write file failed");
            return perChannel;
        }
    }
    if (m_encoder.IsEncoderBound()) {
        for (int slot = 0; slot < kOutputSlotCount; ++slot)
            if (m_encoder.HasEncoderOutput(slot))
                m_encoder.FeedEncoder(slot, data[slot], length[slot]);
    }
    return perChannel;
}

size_t CAudioPlayRec::SplitChannels(const uint8_t* data, size_t length) {
    length = std::min<size_t>(length, kBufferBytes * std::max<unsigned>(1, m_format.channels));
    if (m_format.channels <= 1) {
        const size_t n = std::min<size_t>(length, kBufferBytes);
        std::copy_n(data, n, m_leftChannel.data());
        std::copy_n(data, n, m_rightChannel.data());
        return n;
    }
    const size_t sampleBytes = m_format.bitsPerSample / 8;
    if (sampleBytes == 0)
        return 0;
    // The first two samples of each frame; frames of more channels keep
    // their first two.
    const size_t frameBytes = sampleBytes * m_format.channels;
    size_t written = 0;
    for (size_t at = 0; at + frameBytes <= length && written + sampleBytes <= kBufferBytes;
         at += frameBytes) {
        std::copy_n(data + at, sampleBytes, m_leftChannel.data() + written);
        std::copy_n(data + at + sampleBytes, sampleBytes, m_rightChannel.data() + written);
        written += sampleBytes;
    }
    return written;
}

void CAudioPlayRec::DrawTraces(size_t bytesPerChannel) {
    TraceData traces;
    traces.left = m_leftChannel.data();
    traces.right = m_rightChannel.data();
    traces.bytesPerChannel = bytesPerChannel;
    traces.bitsPerSample = m_format.bitsPerSample;
    if (m_state == State::Capturing && m_channelMode == 2) {
        traces.drawUpper = m_wav.HasWavFile(0) || m_encoder.HasEncoderOutput(0);
        traces.drawLower = m_wav.HasWavFile(1) || m_encoder.HasEncoderOutput(1);
    }
    m_view.DrawTraces(traces);
}

// ---- Stop ----

void CAudioPlayRec::Stop() {
    if (m_state == State::Playing) {
        if (WaveResult r = m_playbackDevice->Reset())
            ReportDeviceError(r, "waveOutReset() failed");
        EnterStopping(kPlaybackStopTimer, kStopTimerMs);
    } else if (m_state == State::Capturing) {
        // The reset hands every queued buffer back at once with what it
        // holds: the recording ends now, and nothing captured before the
        // stop is lost or waited for.
        EnterStopping(kCaptureStopTimer, kStopTimerMs);
        if (WaveResult r = m_captureDevice->Reset())
            ReportDeviceError(r, "waveInReset() failed");
    }
}

// The timer finishes the stop should the device not return every buffer.
void CAudioPlayRec::EnterStopping(unsigned timerId, unsigned timeoutMs) {
    m_timers.SetTimer(timerId, timeoutMs, [this](unsigned id) { OnTimer(id); });
    m_view.Invalidate();
    SetState(State::Stopping);
}

void CAudioPlayRec::OnTimer(unsigned timerId) {
    m_timers.KillTimer(timerId);
    if (timerId == kCaptureStopTimer)
        FinishCapture();
    else if (timerId == kPlaybackStopTimer)
        FinishPlayback();
}

void CAudioPlayRec::FinishCapture() {
    if (!m_captureDevice || (m_state != State::Capturing && m_state != State::Stopping))
        return;
    // A stop timer left running would finish the next recording early.
    m_timers.KillTimer(kCaptureStopTimer);
    if (WaveResult r = m_captureDevice->Reset())
        ReportDeviceError(r, "waveInReset() failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int slot = 0; slot < kOutputSlotCount; ++slot) {
        if (m_encoder.IsEncoderBound())
            m_encoder.FinishEncoderStream(slot);
        m_wav.CloseWavOutput(slot);
    }
    WaveResult closed = m_captureDevice->Close();
    m_captureDevice.reset();
    if (closed)
        ReportDeviceError(closed, "waveInClose() failed");
    m_encoder.UnbindEncoder();
    if (m_recordingCompleteListener)
        m_recordingCompleteListener();
}

// ---- Playback ----

bool CAudioPlayRec::StartPlayback() {
    m_direction = WaveDirection::Playback;
    if (m_state != State::Ready) {
        Show("Class status error");
        return false;
    }
    const bool opened = m_wav.OpenWavInput(m_format, [this](const PcmFormat& format) {
        m_format = format;
        AllocateBuffers();
    });
    if (!opened)
        return false;

    WaveOpenResult device =
        m_devices.OpenPlayback(m_deviceIndex, m_format, NewEventPoster(WaveDirection::Playback));
    if (device.code != kWaveOk || !device.device) {
        ReportDeviceError(device.code, "waveOutOpen() failed");
        m_wav.CloseWavInput();
        return false;
    }
    m_playbackDevice = std::move(device.device);

    for (size_t i = 0; i < m_bufferCount; ++i) {
        long n = m_wav.ReadWavData(m_buffers[i].data(), m_bufferSize);
        if (i == 0 && n <= 0) {
            Show("Read sound data from file failed");
            CloseFailedPlayback();
            return false;
        }
        if (!QueuePlaybackBuffer(i, static_cast<uint32_t>(std::max<long>(n, 0)))) {
            CloseFailedPlayback();
            return false;
        }
    }
    SetState(State::Playing);
    return true;
}

// A playback that could not start must not keep the device or the file: a
// file left open would block every later playback and the next recording's
// WAV output.
void CAudioPlayRec::CloseFailedPlayback() {
    DropDevice(m_playbackDevice);
    m_queuedCount = 0;
    m_wav.CloseWavInput();
}

bool CAudioPlayRec::QueuePlaybackBuffer(size_t index, uint32_t byteCount) {
    WaveHeader& header = FreshHeader(index, byteCount);
    header.bytesRecorded = byteCount;
    header.user = index;
    if (!QueueHeader(*m_playbackDevice, header, "waveOutPrepareHeader() failed",
                     "waveOutWrite() failed"))
        return false;
    ++m_queuedCount;
    DrawTraces(SplitChannels(header.data, byteCount));
    return true;
}

void CAudioPlayRec::OnPlaybackBuffer(WaveHeader& header) {
    if (WaveResult r = m_playbackDevice->UnprepareHeader(header)) {
        ReportDeviceError(r, "waveOutUnprepareHeader() failed");
        return;
    }
    --m_queuedCount;
    if (m_state == State::Playing) {
        long n = m_wav.ReadWavData(header.data, m_bufferSize);
        if (n > 0) {
            QueuePlaybackBuffer(IndexOf(header), static_cast<uint32_t>(n));
            return;
        }
        // The end of the file: the buffers still queued hold the last of
        // the recording, so they play out instead of being reset away. The
        // timer only covers a device that stops returning them.
        const double bufferMs =
            m_format.avgBytesPerSec ? 1000.0 * m_bufferSize / m_format.avgBytesPerSec : 0.0;
        const unsigned drainMs =
            kStopTimerMs + static_cast<unsigned>(std::min(bufferMs * m_queuedCount, 60000.0));
        EnterStopping(kPlaybackStopTimer, drainMs);
    }
    if (m_queuedCount <= 0 && m_state != State::Playing)
        FinishPlayback();
}

void CAudioPlayRec::FinishPlayback() {
    if (!m_playbackDevice || (m_state != State::Playing && m_state != State::Stopping))
        return;
    m_timers.KillTimer(kPlaybackStopTimer);
    m_playbackDevice->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (WaveResult r = m_playbackDevice->Close())
        ReportDeviceError(r, "waveOutClose() failed");
    m_playbackDevice.reset();
    m_queuedCount = 0;
    m_wav.CloseWavInput();
    SetState(State::Ready);
}

// ---- Teardown ----

void CAudioPlayRec::CloseAll() {
    if (m_captureDevice)
        FinishCapture();
    // FinishCapture only runs while capturing or stopping; a device left
    // open in any other state is closed here all the same.
    if (m_captureDevice)
        DropDevice(m_captureDevice);
    if (m_playbackDevice)
        FinishPlayback();
    if (m_playbackDevice) {
        DropDevice(m_playbackDevice);
        m_wav.CloseWavInput();
    }
    ReleaseBuffers();
}

} // namespace pelmo

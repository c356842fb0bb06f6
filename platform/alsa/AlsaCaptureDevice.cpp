#include "platform/alsa/AlsaCaptureDevice.h"

#include "client/audio/WaveHeaderRules.h"
#include "platform/alsa/AlsaDeviceList.h"

namespace pelmo {

namespace {

// Periods in ALSA's own buffer: room for about 1.5 s of mono capture while
// the main thread is busy.
constexpr unsigned kCapturePeriods = 16;
constexpr int kPollTimeoutMs = 100;

} // namespace

WaveOpenResult AlsaCaptureDevice::Open(const std::string& pcmName, const PcmFormat& format,
                                       WaveEventPoster events) {
    return OpenDevice<AlsaCaptureDevice>(pcmName, SND_PCM_STREAM_CAPTURE, kCapturePeriods, format,
                                         std::move(events));
}

AlsaCaptureDevice::~AlsaCaptureDevice() {
    StopWorker();
}

WaveResult AlsaCaptureDevice::AddBuffer(WaveHeader& header) {
    std::lock_guard lock(m_mutex);
    if (WaveResult r = WaveHeaderRules::Queue(header))
        return r;
    header.bytesRecorded = 0;
    m_queue.push_back(&header);
    Wake();
    return kWaveOk;
}

WaveResult AlsaCaptureDevice::Start() {
    std::lock_guard lock(m_mutex);
    if (m_running)
        return kWaveOk;
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING) {
        if (int err = snd_pcm_start(m_pcm); err < 0)
            return AlsaResult(err);
    }
    m_running = true;
    Wake();
    return kWaveOk;
}

// Capture has no pause in the wave services.
WaveResult AlsaCaptureDevice::Pause() {
    return AlsaResult(-ENOSYS);
}

void AlsaCaptureDevice::Rewind() {
    for (WaveHeader* header : m_queue)
        GiveBack(*header);
    m_queue.clear();
    m_running = false;
}

bool AlsaCaptureDevice::HasWork() const {
    return m_running && !m_queue.empty();
}

bool AlsaCaptureDevice::ReadAvailable() {
    WaveHeader& header = *m_queue.front();
    const uint32_t room = header.bufferLength - header.bytesRecorded;
    if (room < m_frameBytes) {
        m_queue.pop_front();
        GiveBack(header);
        return true;
    }
    const snd_pcm_sframes_t got =
        snd_pcm_readi(m_pcm, header.data + header.bytesRecorded, room / m_frameBytes);
    if (got > 0) {
        header.bytesRecorded += static_cast<uint32_t>(got) * m_frameBytes;
        return true;
    }
    if (got < 0 && got != -EAGAIN) {
        // An overrun or a suspend: start again; the samples in between are lost.
        if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) >= 0)
            snd_pcm_start(m_pcm);
    }
    return false;
}

void AlsaCaptureDevice::DoWork(std::unique_lock<std::mutex>& lock) {
    if (!ReadAvailable())
        WaitForPcm(lock, kPollTimeoutMs);
}

// The frames captured up to the reset still reach the buffers (the PCM is
// non-blocking, so this never waits).
void AlsaCaptureDevice::TakeWhatIsReady() {
    while (m_running && !m_queue.empty()) {
        if (!ReadAvailable())
            return;
    }
}

} // namespace pelmo

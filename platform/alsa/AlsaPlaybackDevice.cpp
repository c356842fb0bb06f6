#include "platform/alsa/AlsaPlaybackDevice.h"

#include "client/audio/WaveHeaderRules.h"
#include "platform/alsa/AlsaDeviceList.h"

#include <algorithm>

namespace pelmo {

namespace {

constexpr unsigned kPlaybackPeriods = 4;
// How often the delay is read while written buffers wait to be heard.
constexpr int kPlayedCheckMs = 10;
// PipeWire's plugin keeps reporting a small delay once its stream has run
// dry, playing silence instead of an underrun: a delay that stands still
// this long while nothing is left to write has been played.
constexpr auto kStillDelay = std::chrono::milliseconds(100);

} // namespace

WaveOpenResult AlsaPlaybackDevice::Open(const std::string& pcmName, const PcmFormat& format,
                                        WaveEventPoster events) {
    return OpenDevice<AlsaPlaybackDevice>(pcmName, SND_PCM_STREAM_PLAYBACK, kPlaybackPeriods,
                                          format, std::move(events));
}

AlsaPlaybackDevice::~AlsaPlaybackDevice() {
    StopWorker();
}

WaveResult AlsaPlaybackDevice::AddBuffer(WaveHeader& header) {
    std::lock_guard lock(m_mutex);
    if (WaveResult r = WaveHeaderRules::Queue(header))
        return r;
    m_toWrite.push_back(&header);
    Wake();
    return kWaveOk;
}

// Playback starts with the first buffer written.
WaveResult AlsaPlaybackDevice::Start() {
    return kWaveOk;
}

WaveResult AlsaPlaybackDevice::Pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
    // Halting at once matters more than resuming: nothing resumes a paused device.
    const int err = snd_pcm_drop(m_pcm);
    Wake();
    return AlsaResult(err);
}

void AlsaPlaybackDevice::Rewind() {
    for (const Written& written : m_written)
        GiveBack(*written.header);
    for (WaveHeader* header : m_toWrite)
        GiveBack(*header);
    m_written.clear();
    m_toWrite.clear();
    m_writeOffset = 0;
    m_paused = false;
    m_framesWritten = m_framesBeforePrepare = 0;
    m_lastDelay = -1;
}

bool AlsaPlaybackDevice::HasWork() const {
    return !m_paused && !(m_toWrite.empty() && m_written.empty());
}

// Hands back what has been heard and writes on; waits when ALSA takes nothing.
void AlsaPlaybackDevice::DoWork(std::unique_lock<std::mutex>& lock) {
    ReturnPlayed();
    if (WriteSome())
        return;
    // A short last stretch below the start threshold must still play.
    if (m_toWrite.empty() && snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(m_pcm);
    WaitForPcm(lock, m_toWrite.empty() ? kPlayedCheckMs : 2 * kPlayedCheckMs);
}

// Writes what ALSA takes of the first waiting buffer; true when it made progress.
bool AlsaPlaybackDevice::WriteSome() {
    if (m_toWrite.empty())
        return false;
    WaveHeader& header = *m_toWrite.front();
    const uint32_t frames = (header.bufferLength - m_writeOffset) / m_frameBytes;
    if (frames == 0) {
        m_toWrite.pop_front();
        m_writeOffset = 0;
        m_written.push_back({&header, m_framesWritten});
        return true;
    }
    const snd_pcm_sframes_t put = snd_pcm_writei(m_pcm, header.data + m_writeOffset, frames);
    if (put > 0) {
        m_writeOffset += static_cast<uint32_t>(put) * m_frameBytes;
        m_framesWritten += static_cast<uint64_t>(put);
        return true;
    }
    if (put < 0 && put != -EAGAIN) {
        // An underrun: what was written before has all been played.
        m_framesBeforePrepare = m_framesWritten;
        snd_pcm_recover(m_pcm, static_cast<int>(put), 1);
        return true;
    }
    return false;
}

uint64_t AlsaPlaybackDevice::FramesPlayed() {
    const snd_pcm_state_t state = snd_pcm_state(m_pcm);
    if (state == SND_PCM_STATE_XRUN) {
        m_framesBeforePrepare = m_framesWritten;
        snd_pcm_prepare(m_pcm);
        return m_framesWritten;
    }
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING)
        return m_framesBeforePrepare;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) < 0)
        return m_framesBeforePrepare;
    if (DelayStandsStill(delay))
        return m_framesWritten;
    const uint64_t pending = delay > 0 ? static_cast<uint64_t>(delay) : 0;
    const uint64_t played = pending < m_framesWritten ? m_framesWritten - pending : 0;
    return std::max(played, m_framesBeforePrepare);
}

bool AlsaPlaybackDevice::DelayStandsStill(snd_pcm_sframes_t delay) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_toWrite.empty() || delay != m_lastDelay) {
        m_lastDelay = m_toWrite.empty() ? delay : -1;
        m_delaySeenAt = now;
        return false;
    }
    return now - m_delaySeenAt >= kStillDelay;
}

void AlsaPlaybackDevice::ReturnPlayed() {
    if (m_written.empty())
        return;
    const uint64_t played = FramesPlayed();
    while (!m_written.empty() && m_written.front().endFrame <= played) {
        GiveBack(*m_written.front().header);
        m_written.pop_front();
    }
}

} // namespace pelmo

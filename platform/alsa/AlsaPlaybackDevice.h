#pragma once

#include "platform/alsa/AlsaWaveDevice.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace pelmo {

// An ALSA playback PCM with the wave-out semantics: queued buffers play in
// order, and each comes back only once its last sample has been played (by
// the PCM's delay), not when ALSA took it.
class AlsaPlaybackDevice final : public AlsaWaveDevice {
public:
    static WaveOpenResult Open(const std::string& pcmName, const PcmFormat& format,
                               WaveEventPoster events);
    ~AlsaPlaybackDevice() override;

    WaveResult AddBuffer(WaveHeader& header) override;
    WaveResult Start() override;
    WaveResult Pause() override;

private:
    using AlsaWaveDevice::AlsaWaveDevice;

    struct Written {
        WaveHeader* header;
        uint64_t endFrame; // frames written up to this buffer's last sample
    };

    bool HasWork() const override;
    void DoWork(std::unique_lock<std::mutex>& lock) override;
    void Rewind() override;
    bool WriteSome();
    void ReturnPlayed();
    uint64_t FramesPlayed();
    bool DelayStandsStill(snd_pcm_sframes_t delay);

    std::deque<WaveHeader*> m_toWrite;
    uint32_t m_writeOffset = 0; // bytes of the first buffer already written
    std::deque<Written> m_written;
    uint64_t m_framesWritten = 0;
    uint64_t m_framesBeforePrepare = 0; // all played when ALSA stopped
    bool m_paused = false;
    // The delay last read with nothing left to write (-1: none), and since when.
    snd_pcm_sframes_t m_lastDelay = -1;
    std::chrono::steady_clock::time_point m_delaySeenAt;
};

} // namespace pelmo

#pragma once

#include "platform/alsa/AlsaWaveDevice.h"

#include <deque>
#include <string>

namespace pelmo {

// An ALSA capture PCM with the wave-in semantics: queued buffers are filled
// in order, each coming back once full; a reset hands them all back at once,
// the one being filled with the bytes recorded up to the reset.
class AlsaCaptureDevice final : public AlsaWaveDevice {
public:
    static WaveOpenResult Open(const std::string& pcmName, const PcmFormat& format,
                               WaveEventPoster events);
    ~AlsaCaptureDevice() override;

    WaveResult AddBuffer(WaveHeader& header) override;
    WaveResult Start() override;
    WaveResult Pause() override;

private:
    using AlsaWaveDevice::AlsaWaveDevice;

    bool HasWork() const override;
    void DoWork(std::unique_lock<std::mutex>& lock) override;
    void TakeWhatIsReady() override;
    // Reads into the oldest queued buffer without waiting, handing it back
    // once full: false when the PCM has nothing more now.
    bool ReadAvailable();
    void Rewind() override;

    std::deque<WaveHeader*> m_queue;
    bool m_running = false;
};

} // namespace pelmo

#pragma once

#include "AlsaPcmSetup.h"
#include "WaveDevice.h"
#include "WaveEventPoster.h"

#include <alsa/asoundlib.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelmo {

// What the ALSA capture and playback devices share: the PCM, the header
// rules, a device thread that does the PCM's I/O in periods and posts the
// events, and closing. Calls come from the main thread; the PCM is touched
// only under the lock.
class AlsaWaveDevice : public IWaveDevice {
public:
    ~AlsaWaveDevice() override;
    AlsaWaveDevice(const AlsaWaveDevice&) = delete;
    AlsaWaveDevice& operator=(const AlsaWaveDevice&) = delete;

    WaveResult PrepareHeader(WaveHeader& header) override;
    WaveResult UnprepareHeader(WaveHeader& header) override;
    WaveResult Close() override;

    static constexpr unsigned kPeriodBytes = 4096;

protected:
    AlsaWaveDevice(snd_pcm_t* pcm, unsigned frameBytes, WaveEventPoster events);

    void StartWorker();
    // Derived destructors call this before their members go.
    void StopWorker();
    // Wakes the device thread from its wait.
    void Wake();
    void GiveBack(WaveHeader& header);

    // The device thread's body: runs with the lock held until m_quit.
    virtual void Run(std::unique_lock<std::mutex>& lock) = 0;
    // Hands every queued buffer back, oldest first (lock held).
    virtual void ReturnAll() = 0;

    snd_pcm_t* m_pcm;
    const unsigned m_frameBytes;
    WaveEventPoster m_events;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    int m_wakeFd;
    AlsaPollSet m_poll;

private:
    std::thread m_worker;
};

} // namespace pelmo

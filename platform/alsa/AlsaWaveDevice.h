#pragma once

#include "client/audio/WaveDevice.h"
#include "client/audio/WaveEventPoster.h"
#include "platform/alsa/AlsaPcmSetup.h"

#include <alsa/asoundlib.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelmo {

// What the ALSA capture and playback devices share: opening the PCM, the
// header rules, a device thread that does the PCM's I/O in periods and posts
// the events, reset and closing. Calls come from the main thread; the PCM is
// touched only under the lock.
class AlsaWaveDevice : public IWaveDevice {
public:
    ~AlsaWaveDevice() override;
    AlsaWaveDevice(const AlsaWaveDevice&) = delete;
    AlsaWaveDevice& operator=(const AlsaWaveDevice&) = delete;

    WaveResult PrepareHeader(WaveHeader& header) override;
    WaveResult UnprepareHeader(WaveHeader& header) override;
    WaveResult Reset() override;
    WaveResult Close() override;

    static constexpr unsigned kPeriodBytes = 4096;

protected:
    AlsaWaveDevice(snd_pcm_t* pcm, unsigned frameBytes, WaveEventPoster events);

    // Opens and configures the PCM with a buffer of `periods` periods, then
    // starts the device thread of a new `Device` (made through the protected
    // constructor it inherits).
    template <typename Device>
    static WaveOpenResult OpenDevice(const std::string& pcmName, snd_pcm_stream_t stream,
                                     unsigned periods, const PcmFormat& format,
                                     WaveEventPoster events) {
        snd_pcm_t* pcm = nullptr;
        if (WaveResult r = OpenPcm(pcmName, stream, format, periods, pcm))
            return {r, nullptr};
        std::unique_ptr<Device> device(new Device(pcm, AlsaFrameBytes(format), std::move(events)));
        device->StartWorker();
        return {kWaveOk, std::move(device)};
    }

    // Derived destructors call this before their members go.
    void StopWorker();
    // Wakes the device thread from its wait.
    void Wake();
    void GiveBack(WaveHeader& header);
    // Lets go of the lock until the PCM (or a wake-up) wants attention, at
    // most `timeoutMs`.
    void WaitForPcm(std::unique_lock<std::mutex>& lock, int timeoutMs);

    // The device thread's work, with the lock held: whether there is any
    // now, and one step of it.
    virtual bool HasWork() const = 0;
    virtual void DoWork(std::unique_lock<std::mutex>& lock) = 0;
    // Before a reset drops the PCM: moves what it holds already into the
    // queued buffers (lock held).
    virtual void TakeWhatIsReady() {}
    // Hands every queued buffer back, oldest first, and goes back to the
    // state of a device just opened (lock held, PCM dropped).
    virtual void Rewind() = 0;

    snd_pcm_t* m_pcm;
    const unsigned m_frameBytes;
    std::mutex m_mutex;

private:
    static WaveResult OpenPcm(const std::string& pcmName, snd_pcm_stream_t stream,
                              const PcmFormat& format, unsigned periods, snd_pcm_t*& pcm);
    void StartWorker();
    void RunWorker();

    WaveEventPoster m_events;
    std::condition_variable m_changed;
    bool m_quit = false;
    int m_wakeFd;
    AlsaPollSet m_poll;
    std::thread m_worker;
};

} // namespace pelmo

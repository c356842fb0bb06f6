/*
 * Runs the device thread and the shutdown for the ALSA wave devices. The thread enters Run with
 * m_mutex held, and Wake ends whichever wait it is in. Closing joins the thread first, then
 * returns the queued buffers, closes the PCM and posts the closed event last.
 */
#include "AlsaWaveDevice.h"

#include "AlsaDeviceList.h"
#include "WaveHeaderRules.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace pelmo {

AlsaWaveDevice::AlsaWaveDevice(snd_pcm_t* pcm, unsigned frameBytes, WaveEventPoster events)
    : m_pcm(pcm), m_frameBytes(frameBytes), m_events(std::move(events)),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_poll(m_wakeFd) {}

AlsaWaveDevice::~AlsaWaveDevice() {
    StopWorker();
    if (m_pcm)
        snd_pcm_close(m_pcm);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void AlsaWaveDevice::StartWorker() {
    m_worker = std::thread([this] {
        std::unique_lock lock(m_mutex);
        Run(lock);
    });
}

void AlsaWaveDevice::StopWorker() {
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the thread cannot miss it between testing m_quit and starting to
        // wait.
        m_quit = true;
    }
    Wake();
    m_worker.join();
}

void AlsaWaveDevice::Wake() {
    // The condition variable ends an idle wait, the eventfd a wait in poll.
    m_changed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void AlsaWaveDevice::GiveBack(WaveHeader& header) {
    WaveHeaderRules::MarkDone(header);
    m_events.PostBufferDone(header);
}

WaveResult AlsaWaveDevice::PrepareHeader(WaveHeader& header) {
    std::lock_guard lock(m_mutex);
    return WaveHeaderRules::Prepare(header);
}

WaveResult AlsaWaveDevice::UnprepareHeader(WaveHeader& header) {
    std::lock_guard lock(m_mutex);
    return WaveHeaderRules::Unprepare(header);
}

WaveResult AlsaWaveDevice::Close() {
    StopWorker();
    int err = 0;
    {
        std::lock_guard lock(m_mutex);
        // A second Close finds the PCM gone and reports EBADFD.
        if (!m_pcm)
            return AlsaResult(-EBADFD);
        snd_pcm_drop(m_pcm);
        ReturnAll();
        err = snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_events.PostDeviceClosed();
    return AlsaResult(err);
}

} // namespace pelmo

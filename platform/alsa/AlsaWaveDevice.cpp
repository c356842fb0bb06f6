/*
 * Runs a device thread for an open PCM and guards the PCM, the header states and the derived
 * class's queues with a single mutex. The thread alternates between HasWork and DoWork, sleeping
 * on the condition variable when idle and in poll while it waits for the PCM; Wake ends both kinds
 * of wait. Reset and Close drop the PCM and let the derived class rewind its queues, which posts
 * the queued buffers as done. Close stops the thread first and posts the closed event last.
 */
#include "platform/alsa/AlsaWaveDevice.h"

#include "client/audio/WaveHeaderRules.h"
#include "platform/alsa/AlsaDeviceList.h"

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

WaveResult AlsaWaveDevice::OpenPcm(const std::string& pcmName, snd_pcm_stream_t stream,
                                   const PcmFormat& format, unsigned periods, snd_pcm_t*& pcm) {
    SilenceAlsaErrors();
    if (pcmName.empty())
        return AlsaResult(-ENODEV);
    int err = snd_pcm_open(&pcm, pcmName.c_str(), stream, SND_PCM_NONBLOCK);
    if (err < 0)
        return AlsaResult(err);
    err = ConfigureAlsaPcm(pcm, format, kPeriodBytes, periods);
    if (err < 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return AlsaResult(err);
    }
    return kWaveOk;
}

void AlsaWaveDevice::StartWorker() {
    m_worker = std::thread([this] { RunWorker(); });
}

void AlsaWaveDevice::RunWorker() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!HasWork()) {
            m_changed.wait(lock);
            continue;
        }
        DoWork(lock);
    }
}

// Once the thread is joined a further call does nothing, so Close, a derived destructor and the
// base destructor can each make it.
void AlsaWaveDevice::StopWorker() {
    if (!m_worker.joinable())
        return;
    {
        // Setting the flag under the lock keeps it from falling between the thread's check of
        // m_quit and its wait, where the notification would be missed.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    Wake();
    m_worker.join();
}

// The eventfd keeps its count, so a wake-up sent after the lock is released but before poll begins
// still ends that poll.
void AlsaWaveDevice::Wake() {
    m_changed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void AlsaWaveDevice::WaitForPcm(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    m_poll.Collect(m_pcm);
    lock.unlock();
    m_poll.Wait(timeoutMs);
    lock.lock();
    if (m_pcm)
        m_poll.Clear(m_pcm);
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

WaveResult AlsaWaveDevice::Reset() {
    std::lock_guard lock(m_mutex);
    TakeWhatIsReady();
    snd_pcm_drop(m_pcm);
    Rewind();
    // Dropping leaves the PCM stopped; it must be prepared again before it takes more I/O.
    const int err = snd_pcm_prepare(m_pcm);
    Wake();
    return AlsaResult(err);
}

WaveResult AlsaWaveDevice::Close() {
    StopWorker();
    int err = 0;
    {
        std::lock_guard lock(m_mutex);
        // A second Close ends here, without posting another closed event.
        if (!m_pcm)
            return AlsaResult(-EBADFD);
        snd_pcm_drop(m_pcm);
        Rewind();
        err = snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_events.PostDeviceClosed();
    return AlsaResult(err);
}

} // namespace pelmo

/*
 * Records from an ALSA PCM into buffers that the caller queues. Open sets up the PCM and starts a
 * device thread; AddBuffer and Start then give that thread something to do. It reads into the
 * oldest header until less than one frame fits, then takes it off the queue and posts it back. The
 * mutex guards the queue, m_running and the PCM, and the thread lets go of it while it waits.
 */
#include "AlsaCaptureDevice.h"

#include "AlsaDeviceList.h"
#include "WaveHeaderRules.h"

namespace pelmo {

namespace {

// Periods in ALSA's own buffer: room for about 1.5 s of mono capture while
// the main thread is busy.
constexpr unsigned kCapturePeriods = 16;
constexpr int kPollTimeoutMs = 100;

} // namespace

WaveOpenResult AlsaCaptureDevice::Open(const std::string& pcmName, const PcmFormat& format,
                                       WaveEventPoster events) {
    SilenceAlsaErrors();
    if (pcmName.empty())
        return {AlsaResult(-ENODEV), nullptr};
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0)
        return {AlsaResult(err), nullptr};
    err = ConfigureAlsaPcm(pcm, format, kPeriodBytes, kCapturePeriods);
    if (err < 0) {
        snd_pcm_close(pcm);
        return {AlsaResult(err), nullptr};
    }
    // 16-bit stereo gives 2 * (16 / 8) = 4 bytes per frame.
    const unsigned frameBytes = format.channels * (format.bitsPerSample / 8);
    std::unique_ptr<AlsaCaptureDevice> device(
        new AlsaCaptureDevice(pcm, frameBytes, std::move(events)));
    // Started once the object is complete, because the thread calls the virtual Run.
    device->StartWorker();
    return {kWaveOk, std::move(device)};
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

WaveResult AlsaCaptureDevice::Reset() {
    std::lock_guard lock(m_mutex);
    // The drop discards frames not read yet and leaves the PCM unable to start, so the prepare
    // below is needed before the next Start.
    snd_pcm_drop(m_pcm);
    ReturnAll();
    m_running = false;
    const int err = snd_pcm_prepare(m_pcm);
    Wake();
    return AlsaResult(err);
}

// Capture has no pause in the wave services.
WaveResult AlsaCaptureDevice::Pause() {
    return AlsaResult(-ENOSYS);
}

void AlsaCaptureDevice::ReturnAll() {
    for (WaveHeader* header : m_queue)
        GiveBack(*header);
    m_queue.clear();
}

void AlsaCaptureDevice::Run(std::unique_lock<std::mutex>& lock) {
    while (!m_quit) {
        if (!m_running || m_queue.empty()) {
            // Releases the lock; the loop tests its conditions again, so a spurious wake does no
            // harm.
            m_changed.wait(lock);
            continue;
        }
        ReadInto(*m_queue.front(), lock);
    }
}

void AlsaCaptureDevice::ReadInto(WaveHeader& header, std::unique_lock<std::mutex>& lock) {
    const uint32_t room = header.bufferLength - header.bytesRecorded;
    // With 4-byte frames and a 1002-byte buffer, 250 frames fill 1000 bytes; the 2 left hold no
    // frame, so the buffer counts as full.
    if (room < m_frameBytes) {
        m_queue.pop_front();
        GiveBack(header);
        return;
    }
    const snd_pcm_sframes_t got =
        snd_pcm_readi(m_pcm, header.data + header.bytesRecorded, room / m_frameBytes);
    if (got > 0) {
        header.bytesRecorded += static_cast<uint32_t>(got) * m_frameBytes;
        if (header.bufferLength - header.bytesRecorded < m_frameBytes) {
            m_queue.pop_front();
            GiveBack(header);
        }
        return;
    }
    if (got < 0 && got != -EAGAIN) {
        // An overrun or a suspend: start again; the samples in between are lost.
        if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) >= 0)
            snd_pcm_start(m_pcm);
    }
    m_poll.Collect(m_pcm);
    // Unlocked so that the main thread can queue or reset meanwhile; header may have been handed
    // back by then and is not used again.
    lock.unlock();
    m_poll.Wait(kPollTimeoutMs);
    lock.lock();
    if (m_pcm)
        m_poll.Clear(m_pcm);
}

} // namespace pelmo

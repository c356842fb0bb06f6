/*
 * Turns a PCM format record into ALSA hardware and software parameters, and waits on a PCM's poll
 * descriptors together with a wake-up descriptor. ConfigureAlsaPcm refuses a record that the two
 * format helpers cannot map before it touches the PCM. A poll set is used in the order Collect,
 * Wait, Clear: Collect rebuilds the descriptor array, Wait polls it, and Clear passes on the
 * results that Wait left there.
 */
#include "platform/alsa/AlsaPcmSetup.h"

#include <unistd.h>

namespace pelmo {

snd_pcm_format_t AlsaSampleFormat(const PcmFormat& format) {
    constexpr uint16_t kPcm = 1, kFloat = 3;
    if (format.formatTag == kFloat && format.bitsPerSample == 32)
        return SND_PCM_FORMAT_FLOAT_LE;
    if (format.formatTag != kPcm)
        return SND_PCM_FORMAT_UNKNOWN;
    switch (format.bitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Counts whole bytes per sample, so 24-bit stereo gives 2 * 3 = 6, which matches the packed
// S24_3LE; fewer than 8 bits gives 0, which ConfigureAlsaPcm refuses before it divides by it.
unsigned AlsaFrameBytes(const PcmFormat& format) {
    return format.channels * (format.bitsPerSample / 8);
}

int ConfigureAlsaPcm(snd_pcm_t* pcm, const PcmFormat& format, unsigned periodBytes,
                     unsigned periods) {
    const snd_pcm_format_t sampleFormat = AlsaSampleFormat(format);
    const unsigned frameBytes = AlsaFrameBytes(format);
    if (sampleFormat == SND_PCM_FORMAT_UNKNOWN || format.channels == 0 ||
        format.samplesPerSec == 0 || frameBytes == 0)
        return -EINVAL;

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (err >= 0)
        err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = snd_pcm_hw_params_set_format(pcm, hw, sampleFormat);
    if (err >= 0)
        err = snd_pcm_hw_params_set_channels(pcm, hw, format.channels);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate(pcm, hw, format.samplesPerSec, 0);
    if (err < 0)
        return err;
    // Only whole frames count: 4096 bytes of 6-byte frames make 682. A period shorter than one
    // frame is raised to one.
    snd_pcm_uframes_t period = periodBytes / frameBytes;
    if (period == 0)
        period = 1;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    // The call above may have changed the period, so the buffer is sized from what ALSA chose, not
    // from what was asked for.
    snd_pcm_uframes_t buffer = period * periods;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    err = snd_pcm_hw_params(pcm, hw);
    if (err < 0)
        return err;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    if (err >= 0)
        // Wake on part of a period: through pulse, data comes in pieces
        // that do not line up with periods.
        err = snd_pcm_sw_params_set_avail_min(pcm, sw, period / 4 ? period / 4 : 1);
    if (err >= 0)
        err = snd_pcm_sw_params(pcm, sw);
    return err < 0 ? err : 0;
}

void AlsaPollSet::Collect(snd_pcm_t* pcm) {
    const int count = snd_pcm_poll_descriptors_count(pcm);
    // Slot 0 belongs to the wake-up descriptor and exists even when the PCM offers no descriptors,
    // so Wait can still be woken.
    m_fds.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, pollfd{});
    const int filled =
        count > 0 ? snd_pcm_poll_descriptors(pcm, m_fds.data() + 1, static_cast<unsigned>(count))
                  : 0;
    m_pcmFds = filled > 0 ? static_cast<unsigned>(filled) : 0;
    m_fds[0] = {m_wakeFd, POLLIN, 0};
}

void AlsaPollSet::Wait(int timeoutMs) {
    if (m_fds.empty())
        return;
    ::poll(m_fds.data(), 1 + m_pcmFds, timeoutMs);
    // One read takes the whole count of the eventfd, so several wake-ups collapse into one. Left
    // unread, it would make the next poll return at once.
    if (m_fds[0].revents & POLLIN) {
        uint64_t ignored;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &ignored, sizeof ignored);
    }
}

void AlsaPollSet::Clear(snd_pcm_t* pcm) {
    if (m_pcmFds == 0)
        return;
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm, m_fds.data() + 1, m_pcmFds, &revents);
}

} // namespace pelmo

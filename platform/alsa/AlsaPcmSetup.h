#pragma once

#include "client/audio/PcmFormat.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <vector>

namespace pelmo {

// The ALSA sample format for a PCM format record; SND_PCM_FORMAT_UNKNOWN
// when ALSA has none.
snd_pcm_format_t AlsaSampleFormat(const PcmFormat& format);

// Bytes of one frame (a sample of every channel) as ALSA is given them.
unsigned AlsaFrameBytes(const PcmFormat& format);

// Sets interleaved access, the record's sample format, channels and rate
// (exactly, resampling allowed), periods of `periodBytes` and a buffer of
// `periods` of them. Returns 0 or a negative ALSA error.
int ConfigureAlsaPcm(snd_pcm_t* pcm, const PcmFormat& format, unsigned periodBytes,
                     unsigned periods);

// Waiting for a PCM (or a wake-up descriptor) in a device thread: Collect
// and Clear touch the PCM and run under the device's lock, Wait does not.
class AlsaPollSet {
public:
    explicit AlsaPollSet(int wakeFd) : m_wakeFd(wakeFd) {}

    void Collect(snd_pcm_t* pcm);
    // Drains the wake-up descriptor.
    void Wait(int timeoutMs);
    // Hands the events to the PCM, as some plugins (pulse among them) need.
    void Clear(snd_pcm_t* pcm);

private:
    int m_wakeFd;
    std::vector<pollfd> m_fds;
    unsigned m_pcmFds = 0;
};

} // namespace pelmo

#pragma once

#include "client/audio/WaveDevice.h"

#include <string>
#include <vector>

namespace pelmo {

struct AlsaPcmInfo {
    std::string name;        // as snd_pcm_open takes it, e.g. "default", "hw:CARD=PCH,DEV=0"
    std::string description; // first line of the hint's description
};

// The PCMs that ALSA's name hints list for the direction ("null" left out),
// keeping only those that can be opened now. Index n of this list is wave
// device n.
std::vector<AlsaPcmInfo> ListAlsaPcms(WaveDirection direction);

// The PCM name of a wave device number; kDefaultWaveDevice is "default".
// Empty when there is no such device.
std::string AlsaPcmNameFor(WaveDirection direction, uint32_t deviceIndex);

// The control interface of a PCM's card: "hw:CARD=x" for a PCM on a card,
// else the PCM's own name ("default" and "pulse" have controls of that name).
std::string AlsaControlNameFor(const std::string& pcmName);

// ALSA prints its errors on standard error by default; the callers report
// their own. Safe to call more than once.
void SilenceAlsaErrors();

// Result codes of the ALSA parts are ALSA's negative error numbers, negated.
WaveResult AlsaResult(int alsaError);
std::string AlsaErrorText(WaveResult code);

} // namespace pelmo

#pragma once

#include "platform/alsa/AlsaDeviceList.h"
#include "client/audio/WaveDevice.h"

#include <vector>

namespace pelmo {

// The wave devices on ALSA: device n is the n-th PCM of ListAlsaPcms for
// the direction, kDefaultWaveDevice is "default". Counting the devices reads
// the list afresh; opening a device by number uses the list read last, so
// that a capture starts without probing every PCM again.
class AlsaWaveSystem final : public IWaveSystem {
public:
    AlsaWaveSystem();

    uint32_t CaptureDeviceCount() override;
    uint32_t PlaybackDeviceCount() override;
    std::optional<std::string> CaptureDeviceName(uint32_t index) override;
    WaveOpenResult OpenCapture(uint32_t index, const PcmFormat& format,
                               WaveEventPoster events) override;
    WaveOpenResult OpenPlayback(uint32_t index, const PcmFormat& format,
                                WaveEventPoster events) override;
    std::string ErrorText(WaveDirection direction, WaveResult code) override;

private:
    std::vector<AlsaPcmInfo>& Listed(WaveDirection direction, bool refresh);
    std::string PcmNameFor(WaveDirection direction, uint32_t index);

    std::vector<AlsaPcmInfo> m_capture;
    std::vector<AlsaPcmInfo> m_playback;
    bool m_captureListed = false;
    bool m_playbackListed = false;
};

} // namespace pelmo

/*
 * Fills in the encoder settings for one recording stream from the capture format and channel mode.
 */
#include "client/audio/EncoderConfig.h"

#include <cstring>

namespace pelmo {

BeConfig RecordingEncoderConfig(const PcmFormat& format, int channelMode) {
    // A stereo capture in mode 2 is therefore encoded as mono, but in mode 1 as joint stereo.
    const bool oneChannel = format.channels == 1 || channelMode == 2;
    BeConfig config;
    // Fields not set below reach the library as zero.
    std::memset(&config, 0, sizeof config);
    config.configKind = BE_CONFIG_KIND_LAME;
    config.structVersion = BE_CONFIG_VERSION;
    config.structSize = sizeof(BeConfig);
    config.inSampleRate = format.samplesPerSec;
    config.outSampleRate = 0;
    config.mode = oneChannel ? BE_MODE_MONO : BE_MODE_JOINT_STEREO;
    config.bitRate = 64;
    config.qualityPreset = 4;
    config.mpegVersion = 1;
    config.originalBit = 1;
    config.writeVbrHeader = 1;
    config.noBitReservoir = 1;
    return config;
}

} // namespace pelmo

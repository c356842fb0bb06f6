#pragma once

#include "client/audio/PcmFormat.h"
#include "encoder/BladeEnc.h"

namespace pelmo {

// The encoder configuration a recording's MP3 stream is opened with: the
// capture's rate, one channel (mono) or two (joint stereo), 64 kbit/s.
// Channel mode 2 gives each output one channel of the capture.
BeConfig RecordingEncoderConfig(const PcmFormat& format, int channelMode);

} // namespace pelmo

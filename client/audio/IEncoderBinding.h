#pragma once

#include "client/audio/PcmFormat.h"

#include <cstddef>
#include <string>

namespace pelmo {

// The engine's MP3 outputs: the encoder library (lame_enc.so) bound for one
// capture, and one encoding stream with its output file per output slot
// (0 and 1). Failures the user must see are shown through the engine's message
// box; no call throws. Only the user-interface thread calls in.
//
// Order within a capture: ResetEncoderSlots when it starts; BindEncoder and
// OpenEncoderStream for each MP3 output; FeedEncoder per captured buffer;
// FinishEncoderStream for both slots at the end; UnbindEncoder.
class IEncoderBinding {
public:
    virtual ~IEncoderBinding() = default;

    // Loads lame_enc.so (program folder first, then the usual library search)
    // and resolves its entry points. True at once when already bound. Shows
    // "Error loading lame_enc.DLL" or "Unable to get LAME interfaces".
    virtual bool BindEncoder() = 0;
    virtual bool IsEncoderBound() const = 0;

    // Starts the slot's stream for `format` (one output channel when the format
    // has one or in channel mode 2) and replaces any file of that name with a
    // new MP3 file. `stagingCapacity` is the engine's buffer count x buffer
    // size. False when not bound; true without change when the slot already
    // has an output file.
    virtual bool OpenEncoderStream(int slot, const std::string& name, const PcmFormat& format,
                                   int channelMode, size_t stagingCapacity) = 0;

    // True while the slot has an MP3 output file.
    virtual bool HasEncoderOutput(int slot) const = 0;

    // Stages the bytes and encodes every whole chunk while more than one
    // chunk is staged. Does nothing for a slot without output file.
    virtual void FeedEncoder(int slot, const void* data, size_t count) = 0;

    // Flushes the stream, closes stream and file and writes the Info tag.
    // The staged tail (at most one chunk) is not encoded.
    virtual void FinishEncoderStream(int slot) = 0;

    // Releases the library (ending any stream still open), then resets.
    virtual void UnbindEncoder() = 0;

    // Empties both slots and the binding (a stream still open is ended and
    // a library still loaded is released first).
    virtual void ResetEncoderSlots() = 0;
};

} // namespace pelmo

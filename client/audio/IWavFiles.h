#pragma once

#include "client/audio/PcmFormat.h"

#include <cstddef>
#include <functional>
#include <string>

namespace pelmo {

// The engine's WAV files: one output file per output slot (0 and 1) during a
// capture, and the input file "test.wav" for playback, which occupies slot 0.
// Failures the user must see are shown through the engine's message box; no
// call throws. Only the user-interface thread calls in.
class IWavFiles {
public:
    virtual ~IWavFiles() = default;

    // Replaces any file of that name with a new WAV file whose header holds
    // `format` (in channel mode 2 each slot's file declares one channel).
    // True without any change when the slot already has a file. Shows
    // "Open wave file failed" when the file cannot be created.
    virtual bool CreateWavOutput(int slot, const std::string& name, const PcmFormat& format,
                                 int channelMode) = 0;

    // True while the slot has an open output file (or, for slot 0, the input).
    virtual bool HasWavFile(int slot) const = 0;

    // Appends samples to the slot's data chunk; returns the bytes written
    // (the engine shows "Write file failed" when it is short).
    virtual size_t WriteWavData(int slot, const void* data, size_t count) = 0;

    // Completes the slot's file (data and RIFF sizes, pad byte) and closes it.
    // Nothing happens when the slot has no output file.
    virtual void CloseWavOutput(int slot) = 0;

    // Opens "test.wav" in the working directory and positions it at the first
    // sample byte. `format` receives the file's format (up to 18 bytes of its
    // "fmt " chunk); `formatRead`, when set, runs right after that, before the
    // "data" chunk is searched (the engine reallocates its buffers there).
    // False without a message when slot 0 already has a file.
    virtual bool OpenWavInput(PcmFormat& format,
                              const std::function<void(const PcmFormat&)>& formatRead = {}) = 0;

    // Reads on from the current position to the end of the file: > 0 bytes
    // read, 0 at the end, < 0 on a read error or when no input is open.
    virtual long ReadWavData(void* buffer, size_t maxCount) = 0;

    // Closes the input file when one is open.
    virtual void CloseWavInput() = 0;
};

} // namespace pelmo

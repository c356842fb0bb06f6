#pragma once

#include "client/audio/IWavFiles.h"
#include "client/audio/OutputSlots.h"
#include "common/files/FileCloser.h"
#include "common/messagebox/MessageBox.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace pelmo {

// WAV files with plain buffered file I/O: the 46-byte header (18-byte format
// chunk), placeholder sizes that CloseWavOutput fixes, a pad byte after an odd
// data chunk.
class WavFiles final : public IWavFiles {
public:
    // Messages go to `messages` with `caption` as their title.
    WavFiles(IMessageBox& messages, std::string caption);
    ~WavFiles() override;
    WavFiles(const WavFiles&) = delete;
    WavFiles& operator=(const WavFiles&) = delete;

    bool CreateWavOutput(int slot, const std::string& name, const PcmFormat& format,
                         int channelMode) override;
    bool HasWavFile(int slot) const override;
    size_t WriteWavData(int slot, const void* data, size_t count) override;
    void CloseWavOutput(int slot) override;

    bool OpenWavInput(PcmFormat& format,
                      const std::function<void(const PcmFormat&)>& formatRead = {}) override;
    long ReadWavData(void* buffer, size_t maxCount) override;
    void CloseWavInput() override;

    static constexpr const char* kInputFileName = "test.wav";

private:
    using FileHandle = UniqueFile;

    // What the two chunk records of a slot remember.
    struct Slot {
        FileHandle file;
        bool isInput = false;
        long riffSizeOffset = 0; // where the RIFF size goes
        long dataSizeOffset = 0; // where the data size goes
        uint64_t dataBytes = 0;
        uint64_t inputLeft = 0; // sample bytes of the data chunk not yet read
    };

    void Show(const char* text);

    IMessageBox& m_messages;
    std::string m_caption;
    OutputSlots<Slot> m_slots;
};

} // namespace pelmo

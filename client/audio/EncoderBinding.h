#pragma once

#include "client/audio/IEncoderBinding.h"
#include "client/audio/OutputSlots.h"
#include "common/files/FileCloser.h"
#include "common/messagebox/MessageBox.h"
#include "encoder/BladeEnc.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pelmo {

// The engine's binding of lame_enc.so, loaded with dlopen for one capture.
class EncoderBinding final : public IEncoderBinding {
public:
    // Messages go to `messages` with `caption` as their title. The library is
    // looked for as `libraryFolder`/lame_enc.so first (the program folder when
    // empty), then by the usual search for "lame_enc.so".
    EncoderBinding(IMessageBox& messages, std::string caption, std::string libraryFolder = {});
    ~EncoderBinding() override;
    EncoderBinding(const EncoderBinding&) = delete;
    EncoderBinding& operator=(const EncoderBinding&) = delete;

    bool BindEncoder() override;
    bool IsEncoderBound() const override;
    bool OpenEncoderStream(int slot, const std::string& name, const PcmFormat& format,
                           int channelMode, size_t stagingCapacity) override;
    bool HasEncoderOutput(int slot) const override;
    void FeedEncoder(int slot, const void* data, size_t count) override;
    void FinishEncoderStream(int slot) override;
    void UnbindEncoder() override;
    void ResetEncoderSlots() override;

    // K: bytes per encode call (bits per sample / 8 x chunk samples); 0 before
    // a stream was opened.
    size_t ChunkBytes() const;
    // Bytes staged in the slot (at most ChunkBytes() between feeds).
    size_t StagedBytes(int slot) const;

    static constexpr const char* kLibraryName = "lame_enc.so";

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };

    struct EntryPoints {
        BeInitStreamFn initStream = nullptr;
        BeEncodeChunkFn encodeChunk = nullptr;
        BeDeinitStreamFn deinitStream = nullptr;
        BeCloseStreamFn closeStream = nullptr;
        BeVersionFn version = nullptr;
        BeWriteVbrHeaderFn writeVbrHeader = nullptr;
        BeWriteInfoTagFn writeInfoTag = nullptr; // optional
    };

    struct Slot {
        std::vector<uint8_t> mp3Buffer;
        std::vector<uint8_t> staging;
        UniqueFile file;
        std::string fileName;
        size_t fill = 0;
        size_t frameBytes = 2; // bytes of one sample of every channel the stream takes
        BeStream stream = 0;
        bool streamOpen = false;
    };

    void* OpenLibrary() const;
    void EncodeChunk(Slot& slot, size_t bytes);
    void CloseStream(Slot& slot);
    void CloseSlot(Slot& slot);
    bool WriteToFile(Slot& slot, size_t bytes);
    void Show(const std::string& text);

    IMessageBox& m_messages;
    std::string m_caption;
    std::string m_libraryFolder;
    std::unique_ptr<void, LibraryCloser> m_library;
    EntryPoints m_entry;
    uint32_t m_chunkSamples = 0;
    size_t m_bitsPerSample = 16;
    size_t m_stagingCapacity = 0;
    OutputSlots<Slot> m_slots;
};

} // namespace pelmo

#include "client/audio/WavFiles.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr long kRiffSizeOffset = 4;
constexpr uint32_t kHeaderBytesAfterRiffSize = 38; // "WAVE", fmt chunk, data chunk header
// RIFF sizes are 32-bit: the data chunk must leave room for the rest of the header.
constexpr uint64_t kMaxDataBytes =
    std::numeric_limits<uint32_t>::max() - kHeaderBytesAfterRiffSize - 1;

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void WriteChunkHeader(std::FILE* file, const char* id, uint32_t size) {
    uint8_t header[8];
    std::memcpy(header, id, 4);
    Put32(header + 4, size);
    std::fwrite(header, 1, sizeof header, file);
}

void WriteSizeAt(std::FILE* file, long offset, uint32_t size) {
    uint8_t bytes[4];
    Put32(bytes, size);
    if (std::fseek(file, offset, SEEK_SET) == 0)
        std::fwrite(bytes, 1, sizeof bytes, file);
}

// A new file that must not exist yet; the caller removed any old one. The
// pupil's voice is for the pupil alone.
std::FILE* CreateExclusive(const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

struct Chunk {
    char id[4];
    uint32_t size;
    long dataOffset;

    bool Is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
    // Chunks are word-aligned: an odd-sized one is followed by a pad byte.
    long End() const { return dataOffset + static_cast<long>(size) + (size & 1); }
};

long FileLength(std::FILE* file) {
    long position = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long length = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return length;
}

// Reads the chunk header at the current position, if a whole one lies before `limit`.
bool ReadChunkHeader(std::FILE* file, long limit, Chunk& chunk) {
    long at = std::ftell(file);
    if (at < 0 || at + 8 > limit)
        return false;
    uint8_t header[8];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return false;
    std::memcpy(chunk.id, header, 4);
    chunk.size = Get32(header + 4);
    chunk.dataOffset = at + 8;
    return true;
}

// Walks the chunks from the current position up to `limit` and stops inside the
// first one named `id` (at its data), skipping every other chunk.
bool FindChunk(std::FILE* file, long limit, const char* id, Chunk& found) {
    Chunk chunk{};
    while (ReadChunkHeader(file, limit, chunk)) {
        if (chunk.Is(id)) {
            found = chunk;
            return true;
        }
        if (chunk.End() > limit || std::fseek(file, chunk.End(), SEEK_SET) != 0)
            return false;
    }
    return false;
}

// Like FindChunk for the top level: a "RIFF" chunk whose form type is `formType`.
bool FindRiff(std::FILE* file, long fileLength, const char* formType, Chunk& found) {
    Chunk chunk{};
    while (ReadChunkHeader(file, fileLength, chunk)) {
        char type[4];
        if (chunk.Is("RIFF") && chunk.size >= 4 && std::fread(type, 1, 4, file) == 4 &&
            std::memcmp(type, formType, 4) == 0) {
            found = chunk;
            return true;
        }
        if (chunk.End() > fileLength || std::fseek(file, chunk.End(), SEEK_SET) != 0)
            return false;
    }
    return false;
}

} // namespace

WavFiles::WavFiles(IMessageBox& messages, std::string caption)
    : m_messages(messages), m_caption(std::move(caption)) {}

WavFiles::~WavFiles() {
    for (int slot = 0; slot < kOutputSlotCount; ++slot)
        CloseWavOutput(slot);
    CloseWavInput();
}

void WavFiles::Show(const char* text) {
    m_messages.Show(text, m_caption);
}

bool WavFiles::CreateWavOutput(int slotIndex, const std::string& name, const PcmFormat& format,
                               int channelMode) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!slot)
        return false;
    if (slot->file)
        return true;

    std::remove(name.c_str());

    PcmFormat header = format;
    if (channelMode == 2) {
        header.channels = 1;
        header.blockAlign = 2;
        header.avgBytesPerSec = header.samplesPerSec * 2;
    }

    FileHandle file(CreateExclusive(name));
    if (!file) {
        Show("Open wave file failed");
        return false;
    }

    // Header write errors surface as a short first sample write.
    WriteChunkHeader(file.get(), "RIFF", 0);
    std::fwrite("WAVE", 1, 4, file.get());
    WriteChunkHeader(file.get(), "fmt ", kPcmFormatBytes + header.extraSize);
    auto record = SerializePcmFormat(header);
    std::fwrite(record.data(), 1, record.size(), file.get());
    long dataChunk = 12 + 8 + kPcmFormatBytes;
    WriteChunkHeader(file.get(), "data", 0);

    slot->file = std::move(file);
    slot->isInput = false;
    slot->riffSizeOffset = kRiffSizeOffset;
    slot->dataSizeOffset = dataChunk + 4;
    slot->dataBytes = 0;
    return true;
}

bool WavFiles::HasWavFile(int slot) const {
    const Slot* found = OutputSlotAt(m_slots, slot);
    return found && found->file;
}

size_t WavFiles::WriteWavData(int slotIndex, const void* data, size_t count) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!slot || !slot->file || slot->isInput || (!data && count > 0))
        return 0;
    // Past the 32-bit sizes the header could no longer describe the file.
    size_t room = static_cast<size_t>(kMaxDataBytes - slot->dataBytes);
    size_t written = std::fwrite(data, 1, count < room ? count : room, slot->file.get());
    slot->dataBytes += written;
    return written;
}

void WavFiles::CloseWavOutput(int slotIndex) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!slot || !slot->file || slot->isInput)
        return;
    std::FILE* file = slot->file.get();
    auto dataBytes = static_cast<uint32_t>(slot->dataBytes);
    uint32_t pad = dataBytes & 1;
    if (pad)
        std::fputc(0, file);
    WriteSizeAt(file, slot->dataSizeOffset, dataBytes);
    WriteSizeAt(file, slot->riffSizeOffset, kHeaderBytesAfterRiffSize + dataBytes + pad);
    slot->file.reset();
    slot->dataBytes = 0;
}

bool WavFiles::OpenWavInput(PcmFormat& format,
                            const std::function<void(const PcmFormat&)>& formatRead) {
    Slot& slot = m_slots[0];
    if (slot.file)
        return false;

    FileHandle file(std::fopen(kInputFileName, "rbe"));
    if (!file) {
        Show("Open wave file failed");
        return false;
    }

    long fileLength = FileLength(file.get());
    Chunk riff{};
    if (fileLength < 0 || !FindRiff(file.get(), fileLength, "WAVE", riff)) {
        Show("Error descending into file");
        return false;
    }
    long riffEnd = std::min(riff.dataOffset + static_cast<long>(riff.size), fileLength);

    Chunk fmt{};
    if (!FindChunk(file.get(), riffEnd, "fmt ", fmt)) {
        Show("Error descending in wave file");
        return false;
    }
    uint8_t record[kPcmFormatBytes] = {};
    size_t wanted = std::min<size_t>(fmt.size, kPcmFormatBytes);
    size_t got = std::fread(record, 1, wanted, file.get());
    format = ParsePcmFormat(record, got);
    if (formatRead)
        formatRead(format);

    // Leaving the format chunk means moving past its contents, which must all be there.
    if (fmt.dataOffset + static_cast<long>(fmt.size) > fileLength ||
        std::fseek(file.get(), fmt.End(), SEEK_SET) != 0) {
        Show("Error ascending in File");
        return false;
    }

    Chunk data{};
    if (!FindChunk(file.get(), riffEnd, "data", data)) {
        Show("error reading data chunk");
        return false;
    }

    slot.file = std::move(file);
    slot.isInput = true;
    // Whatever follows the data chunk (a LIST chunk, junk) is no sound.
    slot.inputLeft =
        std::min<uint64_t>(data.size, static_cast<uint64_t>(fileLength - data.dataOffset));
    return true;
}

long WavFiles::ReadWavData(void* buffer, size_t maxCount) {
    Slot& slot = m_slots[0];
    if (!slot.file || !slot.isInput || (!buffer && maxCount > 0))
        return -1;
    if (maxCount > static_cast<size_t>(std::numeric_limits<long>::max()))
        maxCount = static_cast<size_t>(std::numeric_limits<long>::max());
    maxCount = static_cast<size_t>(std::min<uint64_t>(maxCount, slot.inputLeft));
    size_t got = std::fread(buffer, 1, maxCount, slot.file.get());
    if (got == 0 && std::ferror(slot.file.get()))
        return -1;
    slot.inputLeft -= got;
    return static_cast<long>(got);
}

void WavFiles::CloseWavInput() {
    Slot& slot = m_slots[0];
    if (!slot.file || !slot.isInput)
        return;
    slot.file.reset();
    slot.isInput = false;
}

} // namespace pelmo

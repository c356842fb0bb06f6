#include "client/audio/EncoderBinding.h"

#include "client/audio/EncoderConfig.h"
#include "common/folders/Folders.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace pelmo {

namespace {

template <typename Function> Function Resolve(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

void EncoderBinding::LibraryCloser::operator()(void* handle) const {
    dlclose(handle);
}

EncoderBinding::EncoderBinding(IMessageBox& messages, std::string caption,
                               std::string libraryFolder)
    : m_messages(messages), m_caption(std::move(caption)),
      m_libraryFolder(std::move(libraryFolder)) {}

EncoderBinding::~EncoderBinding() {
    UnbindEncoder();
}

void EncoderBinding::Show(const std::string& text) {
    m_messages.Show(text, m_caption);
}

void* EncoderBinding::OpenLibrary() const {
    std::string folder = m_libraryFolder.empty() ? ProgramFolder() : m_libraryFolder;
    std::string beside = folder + "/" + kLibraryName;
    if (void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
        return library;
    return dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
}

bool EncoderBinding::BindEncoder() {
    if (m_library)
        return true;

    std::unique_ptr<void, LibraryCloser> library(OpenLibrary());
    if (!library) {
        Show("Error loading lame_enc.DLL");
        return false;
    }

    EntryPoints entry;
    entry.initStream = Resolve<BeInitStreamFn>(library.get(), "beInitStream");
    entry.encodeChunk = Resolve<BeEncodeChunkFn>(library.get(), "beEncodeChunk");
    entry.deinitStream = Resolve<BeDeinitStreamFn>(library.get(), "beDeinitStream");
    entry.closeStream = Resolve<BeCloseStreamFn>(library.get(), "beCloseStream");
    entry.version = Resolve<BeVersionFn>(library.get(), "beVersion");
    entry.writeVbrHeader = Resolve<BeWriteVbrHeaderFn>(library.get(), "beWriteVBRHeader");
    entry.writeInfoTag = Resolve<BeWriteInfoTagFn>(library.get(), "beWriteInfoTag");
    if (!entry.initStream || !entry.encodeChunk || !entry.deinitStream || !entry.closeStream ||
        !entry.version || !entry.writeVbrHeader) {
        Show("Unable to get LAME interfaces");
        return false;
    }

    m_library = std::move(library);
    m_entry = entry;
    return true;
}

bool EncoderBinding::IsEncoderBound() const {
    return m_library != nullptr;
}

bool EncoderBinding::OpenEncoderStream(int slotIndex, const std::string& name,
                                       const PcmFormat& format, int channelMode,
                                       size_t stagingCapacity) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!m_library || !slot)
        return false;
    if (slot->file)
        return true;

    slot->fileName = name;
    BeConfig config = RecordingEncoderConfig(format, channelMode);
    uint32_t mp3BufferSize = 0;
    BeStream stream = 0;
    BeResult result = m_entry.initStream(&config, &m_chunkSamples, &mp3BufferSize, &stream);
    m_stagingCapacity = stagingCapacity;
    m_bitsPerSample = format.bitsPerSample;
    if (result != BE_OK) {
        Show("Error opening encoding stream (" + std::to_string(result) + ")");
        return false;
    }
    slot->stream = stream;
    slot->streamOpen = true;
    slot->frameBytes =
        std::max<size_t>(1, (config.mode == BE_MODE_MONO ? 1u : 2u) * (m_bitsPerSample / 8u));

    // A new file under the name, never one that appeared in its place, and
    // for the pupil alone.
    std::remove(name.c_str());
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    slot->file.reset(fd < 0 ? nullptr : ::fdopen(fd, "wb+"));
    if (fd >= 0 && !slot->file)
        ::close(fd);
    if (!slot->file) {
        // The stream would otherwise outlive every handle to it.
        CloseStream(*slot);
        Show("Error creating file " + name);
        return false;
    }

    try {
        slot->mp3Buffer.assign(mp3BufferSize, 0);
        slot->staging.assign(m_stagingCapacity, 0);
    } catch (const std::bad_alloc&) {
        CloseSlot(*slot);
        Show("Out of memory");
        return false;
    }
    slot->fill = 0;
    return true;
}

bool EncoderBinding::HasEncoderOutput(int slot) const {
    const Slot* found = OutputSlotAt(m_slots, slot);
    return found && found->file;
}

size_t EncoderBinding::ChunkBytes() const {
    return m_bitsPerSample / 8 * m_chunkSamples;
}

size_t EncoderBinding::StagedBytes(int slot) const {
    const Slot* found = OutputSlotAt(m_slots, slot);
    return found ? found->fill : 0;
}

void EncoderBinding::FeedEncoder(int slotIndex, const void* data, size_t count) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!slot || !slot->file || !slot->streamOpen || !m_library || (!data && count > 0))
        return;

    size_t room = slot->staging.size() - slot->fill;
    size_t taken = count < room ? count : room;
    if (taken > 0)
        std::memcpy(slot->staging.data() + slot->fill, data, taken);
    slot->fill += taken;

    size_t chunk = ChunkBytes();
    if (chunk == 0)
        return;
    while (slot->streamOpen && slot->fill > chunk) {
        EncodeChunk(*slot, chunk);
        std::memmove(slot->staging.data(), slot->staging.data() + chunk, slot->fill - chunk);
        slot->fill -= chunk;
    }
}

void EncoderBinding::EncodeChunk(Slot& slot, size_t pcmBytes) {
    uint32_t bytes = 0;
    auto samples = reinterpret_cast<const int16_t*>(slot.staging.data());
    auto sampleCount = static_cast<uint32_t>(pcmBytes / 2);
    BeResult result =
        m_entry.encodeChunk(slot.stream, sampleCount, samples, slot.mp3Buffer.data(), &bytes);
    if (result != BE_OK) {
        CloseStream(slot);
        Show("m_ForMp3_Proc_hEncodeChunk() failed (" + std::to_string(result) + ")");
        return;
    }
    if (!WriteToFile(slot, bytes))
        Show("Output file write error");
}

bool EncoderBinding::WriteToFile(Slot& slot, size_t bytes) {
    // A library that claims more than its buffer holds gets no say over our memory.
    if (bytes > slot.mp3Buffer.size())
        bytes = slot.mp3Buffer.size();
    return std::fwrite(slot.mp3Buffer.data(), 1, bytes, slot.file.get()) == bytes;
}

void EncoderBinding::FinishEncoderStream(int slotIndex) {
    Slot* slot = OutputSlotAt(m_slots, slotIndex);
    if (!slot || !slot->file)
        return;
    if (!slot->streamOpen || !m_library) {
        CloseSlot(*slot);
        return;
    }

    // The last partial chunk is part of the recording too (up to a frame,
    // about 26 ms at 22050 Hz): encode it before the flush.
    size_t rest = slot->fill - slot->fill % slot->frameBytes;
    if (rest > 0 && rest <= ChunkBytes())
        EncodeChunk(*slot, rest);
    slot->fill = 0;
    if (!slot->streamOpen) {
        CloseSlot(*slot);
        return;
    }

    uint32_t bytes = 0;
    BeResult result = m_entry.deinitStream(slot->stream, slot->mp3Buffer.data(), &bytes);
    if (result != BE_OK) {
        CloseSlot(*slot);
        Show("beExitStream failed (" + std::to_string(result) + ")");
        return;
    }
    // Buffered bytes reach the disk here: a full disk shows now, not silently at close.
    bool written = (bytes == 0 || WriteToFile(*slot, bytes)) && std::fflush(slot->file.get()) == 0;
    if (!written) {
        CloseSlot(*slot);
        Show("Output file write error");
        return;
    }

    BeStream stream = slot->stream;
    std::string name = slot->fileName;
    CloseSlot(*slot);
    if (m_entry.writeInfoTag)
        m_entry.writeInfoTag(stream, name.c_str());
    else
        m_entry.writeVbrHeader(name.c_str());
}

void EncoderBinding::CloseStream(Slot& slot) {
    if (slot.streamOpen && m_library)
        m_entry.closeStream(slot.stream);
    slot.streamOpen = false;
}

void EncoderBinding::CloseSlot(Slot& slot) {
    CloseStream(slot);
    slot.file.reset();
    slot.mp3Buffer = {};
    slot.staging = {};
    slot.fill = 0;
}

void EncoderBinding::UnbindEncoder() {
    ResetEncoderSlots();
}

void EncoderBinding::ResetEncoderSlots() {
    // Streams are ended while their library is still loaded.
    for (Slot& slot : m_slots) {
        CloseSlot(slot);
        slot.fileName.clear();
        slot.stream = 0;
    }
    m_library.reset();
    m_entry = {};
    m_chunkSamples = 0;
    m_stagingCapacity = 0;
}

} // namespace pelmo

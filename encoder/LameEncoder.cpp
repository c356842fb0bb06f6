// lame_enc.so: the BladeEnc-style entry points on libmp3lame.

#include "common/files/FileCloser.h"
#include "encoder/BladeEnc.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <lame/lame.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// C linkage keeps the names unmangled, so a caller can look them up at run time; default
// visibility exports them even when the library is built with hidden symbols.
#define PELMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kLibraryMajor = 1;
constexpr uint16_t kLibraryMinor = 0;
constexpr uint16_t kLibraryPatch = 0;
// Closed streams whose Info tag nobody asked for are forgotten beyond this many.
constexpr size_t kMaxPendingTags = 16;

// A stream only moves forward, from Open to Flushed to Closed or straight from Open to Closed.
// Encoding and flushing need Open, and writing the tag is refused in that state.
enum class StreamState { Open, Flushed, Closed };

// The table and each running call share ownership, so a stream taken out of the table lives on
// until the last call using it returns.
struct Stream {
    // libmp3lame's state is one caller's at a time: calls on one stream from
    // two threads take turns (an encode racing a close would abort in lame).
    std::mutex mutex;
    lame_t lame = nullptr;
    int channels = 1;
    // Counts the samples of both channels together, whereas libmp3lame is given samples per
    // channel.
    uint32_t chunkSamples = 0;
    uint32_t bufferSize = 0;
    StreamState state = StreamState::Open;
    // Compared with a file's audio length to find the stream that produced it, so each successful
    // encode and flush must add its bytes.
    uint64_t mp3Bytes = 0;        // everything the stream put out, placeholder frame included
    std::vector<uint8_t> infoTag; // known after the flush

    ~Stream() { ReleaseEncoder(); }
    // Clearing the pointer lets closing the stream and the destructor both call this while
    // lame_close runs once.
    void ReleaseEncoder() {
        if (lame)
            lame_close(lame);
        lame = nullptr;
    }
};

using StreamRef = std::shared_ptr<Stream>;

// A stream found by its handle, held locked for one call.
struct LockedStream {
    StreamRef stream;
    // Declared after the reference so that it is destroyed first. The reference may be the last
    // one once the table has dropped the stream, and the mutex must be unlocked before it is
    // destroyed with its stream.
    std::unique_lock<std::mutex> lock;

    Stream* operator->() const { return stream.get(); }
    explicit operator bool() const { return stream != nullptr; }
};

// Handles are numbers into this table, never pointers, so that a stale or
// foreign handle is simply not found.
class StreamTable {
public:
    // Handles count up from 1 and are not reused after removal, so an old handle cannot come to
    // name a newer stream.
    BeStream Add(StreamRef stream) {
        std::lock_guard lock(m_mutex);
        BeStream handle = m_next++;
        m_streams.emplace(handle, std::move(stream));
        return handle;
    }

    // Returns a shared reference rather than a pointer into the map, so a Remove on another thread
    // cannot destroy the stream under the caller.
    StreamRef Find(BeStream handle) {
        std::lock_guard lock(m_mutex);
        auto found = m_streams.find(handle);
        return found == m_streams.end() ? nullptr : found->second;
    }

    void Remove(BeStream handle) {
        std::lock_guard lock(m_mutex);
        m_streams.erase(handle);
        // The queue entry goes too; otherwise handles already dealt with would take up room under
        // the limit and push out tags still wanted.
        std::erase(m_pendingTags, handle);
    }

    // A closed stream keeps its Info tag until it is written.
    void KeepPendingTag(BeStream handle) {
        std::lock_guard lock(m_mutex);
        m_pendingTags.push_back(handle);
        // The oldest goes first: when a 17th tag arrives, the first stream is dropped and its
        // handle is no longer found.
        while (m_pendingTags.size() > kMaxPendingTags) {
            m_streams.erase(m_pendingTags.front());
            m_pendingTags.pop_front();
        }
    }

    // The most recently closed stream with a pending tag that put out `mp3Bytes` bytes.
    BeStream FindPendingTag(uint64_t mp3Bytes) {
        std::lock_guard lock(m_mutex);
        // Searches from the newest end, so among streams of equal length the one closed last wins.
        // Queued streams are already closed and their byte count no longer changes, which is why
        // it is read without the stream's lock.
        for (auto it = m_pendingTags.rbegin(); it != m_pendingTags.rend(); ++it) {
            auto found = m_streams.find(*it);
            if (found != m_streams.end() && found->second->mp3Bytes == mp3Bytes)
                return *it;
        }
        return 0;
    }

private:
    // Guards the map, the queue and the counter below. It is held just for the lookup or update,
    // not during encoding or file access.
    std::mutex m_mutex;
    std::map<BeStream, StreamRef> m_streams;
    std::deque<BeStream> m_pendingTags;
    BeStream m_next = 1;
};

StreamTable& Streams() {
    static StreamTable table;
    return table;
}

// Lock order: a stream, then the table (never the other way round).
LockedStream LockStream(BeStream handle) {
    // The table's lock is released before the wait for the stream's, so a long encode does not
    // hold up other streams. The stream may be closed during that wait, so callers must check its
    // state after locking.
    LockedStream locked{Streams().Find(handle), {}};
    if (locked.stream)
        locked.lock = std::unique_lock(locked.stream->mutex);
    return locked;
}

bool IsFlag(int32_t value) {
    return value == 0 || value == 1;
}

bool IsMpegSampleRate(uint32_t rate) {
    // MPEG-2.5 has the first three rates, MPEG-2 the next three and MPEG-1 the last three.
    for (uint32_t mpeg : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        if (rate == mpeg)
            return true;
    return false;
}

// libmp3lame picks the nearest bit rate its MPEG version offers.
bool IsBitRateInRange(uint32_t kbps, bool zeroAllowed) {
    return (kbps == 0 && zeroAllowed) || (kbps >= 8 && kbps <= 320);
}

// Runs after CheckConfig, whose limit of 320 makes the casts to int lossless. With VBR off, the
// VBR method and quality are neither checked nor used.
BeResult ApplyBitRate(lame_t lame, const BeConfig& config) {
    if (!config.enableVbr) {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, static_cast<int>(config.bitRate));
        return BE_OK;
    }
    // Indexed by vbrMethod, so the order must match the numbers given in BladeEnc.h; the range
    // check below has to precede the lookup.
    static constexpr vbr_mode kMethods[] = {vbr_default, vbr_rh, vbr_mtrh, vbr_abr};
    if (config.vbrMethod < 0 || config.vbrMethod > 3 || config.vbrQuality < 0 ||
        config.vbrQuality > 9)
        return BE_ERR_BAD_CONFIG;
    vbr_mode method = kMethods[config.vbrMethod];
    lame_set_VBR(lame, method);
    if (method == vbr_abr) {
        // CheckConfig lets a mean rate of 0 through because the other methods ignore it; here it
        // is required.
        if (config.abrBitRate == 0)
            return BE_ERR_BAD_CONFIG;
        lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>(config.abrBitRate));
    } else {
        lame_set_VBR_q(lame, config.vbrQuality);
    }
    if (config.bitRate)
        lame_set_VBR_min_bitrate_kbps(lame, static_cast<int>(config.bitRate));
    if (config.maxBitRate)
        lame_set_VBR_max_bitrate_kbps(lame, static_cast<int>(config.maxBitRate));
    return BE_OK;
}

BeResult ApplyQuality(lame_t lame, const BeConfig& config) {
    if (config.qualityPreset < -1 || config.qualityPreset > 9 || config.quality > 10)
        return BE_ERR_BAD_CONFIG;
    if (config.qualityPreset >= 0)
        lame_set_quality(lame, config.qualityPreset);
    // Applied second, so it overrides the preset: qualityPreset 2 with quality 6 ends as
    // lame_set_quality(5). With -1 and 0 neither call is made and libmp3lame keeps its default.
    if (config.quality > 0)
        lame_set_quality(lame, config.quality - 1);
    return BE_OK;
}

BeResult CheckConfig(const BeConfig& config) {
    // Identifies the record before the other fields are judged, so a caller built with a different
    // layout is refused here.
    if (config.configKind != BE_CONFIG_KIND_LAME || config.structVersion != BE_CONFIG_VERSION ||
        config.structSize != sizeof(BeConfig))
        return BE_ERR_BAD_CONFIG;
    bool knownMode = config.mode == BE_MODE_MONO || config.mode == BE_MODE_JOINT_STEREO ||
                     config.mode == BE_MODE_STEREO;
    // libmp3lame takes the rate as an int: 2^31 and above would wrap negative.
    bool rateFits = config.inSampleRate > 0 && config.inSampleRate <= INT32_MAX;
    if (!knownMode || !rateFits || config.mpegVersion > 1 || config.emphasis > 3)
        return BE_ERR_BAD_CONFIG;
    // A bit rate of 0 passes only with VBR, where it means no minimum. The maximum and mean rates
    // may be 0 in either case.
    if ((config.outSampleRate != 0 && !IsMpegSampleRate(config.outSampleRate)) ||
        !IsBitRateInRange(config.bitRate, config.enableVbr != 0) ||
        !IsBitRateInRange(config.maxBitRate, true) || !IsBitRateInRange(config.abrBitRate, true))
        return BE_ERR_BAD_CONFIG;
    if (!IsFlag(config.privateBit) || !IsFlag(config.crc) || !IsFlag(config.copyrightBit) ||
        !IsFlag(config.originalBit) || !IsFlag(config.writeVbrHeader) ||
        !IsFlag(config.enableVbr) || !IsFlag(config.noBitReservoir) || !IsFlag(config.strictIso))
        return BE_ERR_BAD_CONFIG;
    return BE_OK;
}

BeResult Configure(lame_t lame, const BeConfig& config, int channels) {
    lame_set_num_channels(lame, channels);
    lame_set_in_samplerate(lame, static_cast<int>(config.inSampleRate));
    if (config.outSampleRate)
        lame_set_out_samplerate(lame, static_cast<int>(config.outSampleRate));
    switch (config.mode) {
    case BE_MODE_MONO:
        lame_set_mode(lame, MONO);
        break;
    case BE_MODE_STEREO:
        lame_set_mode(lame, STEREO);
        break;
    // CheckConfig admits three modes, so only joint stereo arrives here.
    default:
        lame_set_mode(lame, JOINT_STEREO);
        break;
    }
    if (BeResult result = ApplyBitRate(lame, config); result != BE_OK)
        return result;
    if (BeResult result = ApplyQuality(lame, config); result != BE_OK)
        return result;
    lame_set_emphasis(lame, static_cast<int>(config.emphasis));
    lame_set_extension(lame, config.privateBit);
    lame_set_error_protection(lame, config.crc);
    lame_set_copyright(lame, config.copyrightBit);
    lame_set_original(lame, config.originalBit);
    lame_set_bWriteVbrTag(lame, config.writeVbrHeader);
    lame_set_disable_reservoir(lame, config.noBitReservoir);
    lame_set_strict_ISO(lame, config.strictIso);
    // Without automatic ID3 tags the output begins with audio frames, so the reserved tag frame
    // comes first and the byte count matches the file's length after any ID3v2 tag added by
    // others.
    lame_set_write_id3tag_automatic(lame, 0);
    // Must follow all the setters: it derives the encoder's working state from them, including the
    // frame size read later.
    return lame_init_params(lame) < 0 ? BE_ERR_ENCODER_INIT : BE_OK;
}

using File = pelmo::UniqueFile;

// Length of a leading ID3v2 tag (header, body and footer), 0 when there is none.
long Id3v2Length(std::FILE* file) {
    uint8_t header[10];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, 10, file) != 10)
        return 0;
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF)
        return 0;
    // The size is stored in four bytes of 7 bits each: 00 00 02 01 gives 2 * 128 + 1 = 257, so the
    // tag takes 267 bytes, or 277 with a footer. A byte with its high bit set means this is not a
    // valid tag.
    long size = 0;
    for (int i = 6; i < 10; ++i) {
        if (header[i] & 0x80)
            return 0;
        size = (size << 7) | header[i];
    }
    bool hasFooter = header[5] & 0x10;
    return 10 + size + (hasFooter ? 10 : 0);
}

// Leaves the position at the end of the file, so callers must seek before reading. Failure of
// either call gives -1.
long FileLength(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(file);
}

// Writes the Info frame over the placeholder frame that starts the audio.
BeResult WriteTagOverFirstFrame(std::FILE* file, const std::vector<uint8_t>& tag) {
    long start = Id3v2Length(file);
    long length = FileLength(file);
    if (length < 0)
        return BE_ERR_FILE;
    // The tag may only replace bytes that exist, not lengthen the file. A declared ID3v2 length
    // beyond the end makes the difference negative and is refused here as well.
    if (length - start < static_cast<long>(tag.size()))
        return BE_ERR_NO_FIRST_FRAME;
    uint8_t header[4];
    if (std::fseek(file, start, SEEK_SET) != 0 || std::fread(header, 1, 4, file) != 4)
        return BE_ERR_FILE;
    // The placeholder has the tag's own frame header.
    bool sameFrame = header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && header[1] == tag[1] &&
                     (header[2] & 0xFC) == (tag[2] & 0xFC);
    // The mask 0xFC leaves out the padding and private bits, so third bytes 0x90 and 0x92 match
    // while another bit rate or sample rate does not. WriteTag has ensured that the tag has at
    // least 4 bytes.
    if (!sameFrame)
        return BE_ERR_NO_FIRST_FRAME;
    // Besides returning to the frame's start, this seek is required by C between a read and a
    // write on the same stream. Flushing brings write errors to light here.
    if (std::fseek(file, start, SEEK_SET) != 0 ||
        std::fwrite(tag.data(), 1, tag.size(), file) != tag.size() || std::fflush(file) != 0)
        return BE_ERR_FILE;
    return BE_OK;
}

// The caller holds the stream's lock. The handle is removed before the file is touched, so even a
// failed write uses it up and a later call with it gets BE_ERR_BAD_STREAM.
BeResult WriteTag(BeStream handle, const Stream& stream, const char* fileName) {
    std::vector<uint8_t> tag = stream.infoTag;
    Streams().Remove(handle);
    if (tag.size() < 4)
        return BE_ERR_NO_TAG;
    // The "r+" mode opens an existing file without truncating it, and "e" closes the descriptor on
    // exec.
    File file(std::fopen(fileName, "r+be"));
    if (!file)
        return BE_ERR_FILE;
    BeResult result = WriteTagOverFirstFrame(file.get(), tag);
    // Closed by hand because a delayed write error may show only here; an earlier error takes
    // precedence.
    if (std::fclose(file.release()) != 0 && result == BE_OK)
        return BE_ERR_FILE;
    return result;
}

// The stream of a handle that may still encode, locked: BE_ERR_BAD_STREAM when
// the handle names none (or a closed one), BE_ERR_WRONG_STATE once it was flushed.
BeResult FindOpenStream(BeStream handle, LockedStream& stream) {
    // On an error the stream may still be locked; the lock ends with the caller's variable.
    stream = LockStream(handle);
    if (!stream || stream->state == StreamState::Closed)
        return BE_ERR_BAD_STREAM;
    if (stream->state != StreamState::Open)
        return BE_ERR_WRONG_STATE;
    return BE_OK;
}

// Turns exceptions into result codes: failed allocations have their own, and others, such as a
// mutex's system_error, become BE_ERR_ENCODE.
template <typename Body> BeResult Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return BE_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return BE_ERR_ENCODE;
    }
}

BeResult beInitStreamBody(const BeConfig* config, uint32_t* chunkSamples, uint32_t* mp3BufferSize,
                          BeStream* stream) {
    if (!config || !chunkSamples || !mp3BufferSize || !stream)
        return BE_ERR_BAD_ARGUMENT;
    if (BeResult result = CheckConfig(*config); result != BE_OK)
        return result;

    // From here on, each early return destroys the stream and with it the encoder.
    auto created = std::shared_ptr<Stream>(new (std::nothrow) Stream);
    if (!created)
        return BE_ERR_OUT_OF_MEMORY;
    created->lame = lame_init();
    if (!created->lame)
        return BE_ERR_OUT_OF_MEMORY;
    created->channels = config->mode == BE_MODE_MONO ? 1 : 2;
    if (BeResult result = Configure(created->lame, *config, created->channels); result != BE_OK)
        return result;

    // Known only after Configure, since it depends on the MPEG version: 1152 for MPEG-1, 576 for
    // MPEG-2. For MPEG-1 stereo the chunk is 2304 samples and the buffer 1152 + 288 + 1 + 7200 =
    // 8641 bytes.
    auto frameSamples = static_cast<uint32_t>(lame_get_framesize(created->lame));
    created->chunkSamples = frameSamples * static_cast<uint32_t>(created->channels);
    // libmp3lame's worst case for one call: 1.25 x samples per channel + 7200,
    // which also covers the flush.
    created->bufferSize = frameSamples + frameSamples / 4 + 1 + 7200;

    *chunkSamples = created->chunkSamples;
    *mp3BufferSize = created->bufferSize;
    *stream = Streams().Add(std::move(created));
    return BE_OK;
}

BeResult beEncodeChunkBody(BeStream handle, uint32_t sampleCount, const int16_t* samples,
                           uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    LockedStream stream;
    if (BeResult result = FindOpenStream(handle, stream); result != BE_OK)
        return result;
    // The chunk limit keeps the output within the promised buffer size. An odd count in stereo
    // would split a left and right pair, so it is refused.
    if (!mp3Buffer || !mp3Bytes || (!samples && sampleCount > 0) ||
        sampleCount > stream->chunkSamples || sampleCount % stream->channels != 0)
        return BE_ERR_BAD_ARGUMENT;

    int frames = static_cast<int>(sampleCount) / stream->channels;
    int size = static_cast<int>(stream->bufferSize);
    int written;
    if (stream->channels == 1) {
        // With one channel there is no right-hand signal, so the same samples are passed for both.
        written = lame_encode_buffer(stream->lame, samples, samples, frames, mp3Buffer, size);
    } else {
        // libmp3lame only reads the samples; its prototype lacks the const.
        auto* interleaved = const_cast<short*>(samples);
        written =
            lame_encode_buffer_interleaved(stream->lame, interleaved, frames, mp3Buffer, size);
    }
    // Negative values are errors and leave the total and the caller's count unchanged. Zero is a
    // normal result, as libmp3lame holds samples back until it can finish a frame.
    if (written < 0)
        return BE_ERR_ENCODE;
    stream->mp3Bytes += static_cast<uint32_t>(written);
    *mp3Bytes = static_cast<uint32_t>(written);
    return BE_OK;
}

BeResult beDeinitStreamBody(BeStream handle, uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    LockedStream stream;
    if (BeResult result = FindOpenStream(handle, stream); result != BE_OK)
        return result;
    if (!mp3Buffer || !mp3Bytes)
        return BE_ERR_BAD_ARGUMENT;

    int written = lame_encode_flush(stream->lame, mp3Buffer, static_cast<int>(stream->bufferSize));
    if (written < 0)
        return BE_ERR_ENCODE;
    stream->mp3Bytes += static_cast<uint32_t>(written);
    stream->state = StreamState::Flushed;

    // With no buffer this only asks for the size, which is 0 when no tag was requested. The tag
    // must be fetched now, after the flush completed its figures and before closing frees the
    // encoder.
    size_t tagSize = lame_get_lametag_frame(stream->lame, nullptr, 0);
    if (tagSize > 0) {
        stream->infoTag.resize(tagSize);
        if (lame_get_lametag_frame(stream->lame, stream->infoTag.data(), tagSize) != tagSize)
            stream->infoTag.clear();
    }
    *mp3Bytes = static_cast<uint32_t>(written);
    return BE_OK;
}

BeResult beCloseStreamBody(BeStream handle) {
    LockedStream stream = LockStream(handle);
    if (!stream || stream->state == StreamState::Closed)
        return BE_ERR_BAD_STREAM;
    // Worked out before the state is overwritten below.
    bool tagPending = stream->state == StreamState::Flushed && !stream->infoTag.empty();
    // Closed for every caller, also one already waiting for this stream's lock.
    stream->ReleaseEncoder();
    stream->state = StreamState::Closed;
    if (!tagPending) {
        Streams().Remove(handle);
        return BE_OK;
    }
    // The handle stays findable for writing the tag, while the Closed state makes a second close
    // fail with BE_ERR_BAD_STREAM.
    Streams().KeepPendingTag(handle);
    return BE_OK;
}

BeResult beVersionBody(BeVersionInfo* version) {
    if (!version)
        return BE_ERR_BAD_ARGUMENT;
    // Clears the record first, so the bytes after each string's end are zero too.
    std::memset(version, 0, sizeof *version);
    version->structSize = sizeof *version;
    version->interfaceVersion = BE_INTERFACE_VERSION;
    version->libraryMajor = kLibraryMajor;
    version->libraryMinor = kLibraryMinor;
    version->libraryPatch = kLibraryPatch;
    lame_version_t encoder;
    get_lame_version_numerical(&encoder);
    version->encoderMajor = static_cast<uint16_t>(encoder.major);
    version->encoderMinor = static_cast<uint16_t>(encoder.minor);
    std::snprintf(version->encoderName, sizeof version->encoderName, "LAME %s", get_lame_version());
    std::snprintf(version->homePage, sizeof version->homePage, "%s", get_lame_url());
    return BE_OK;
}

BeResult beWriteInfoTagBody(BeStream handle, const char* fileName) {
    LockedStream stream = LockStream(handle);
    if (!stream)
        return BE_ERR_BAD_STREAM;
    if (!fileName)
        return BE_ERR_BAD_ARGUMENT;
    // A flushed stream need not be closed first. Writing its tag removes the handle, so a later
    // close reports BE_ERR_BAD_STREAM, and the encoder is released with the last reference.
    if (stream->state == StreamState::Open)
        return BE_ERR_WRONG_STATE;
    return WriteTag(handle, *stream.stream, fileName);
}

BeResult beWriteVBRHeaderBody(const char* fileName) {
    if (!fileName)
        return BE_ERR_BAD_ARGUMENT;
    long audioBytes = 0;
    {
        // The inner scope closes this read-only file before WriteTag opens it again for update.
        File file(std::fopen(fileName, "rbe"));
        if (!file)
            return BE_ERR_FILE;
        long start = Id3v2Length(file.get());
        long length = FileLength(file.get());
        if (length < 0)
            return BE_ERR_FILE;
        // A file of 10267 bytes with a 267-byte ID3v2 tag looks for a stream that put out 10000. A
        // negative result becomes a huge unsigned number below and matches no stream.
        audioBytes = length - start;
    }
    BeStream handle = Streams().FindPendingTag(static_cast<uint64_t>(audioBytes));
    LockedStream stream = LockStream(handle);
    // Also reached when the search gave 0, which is no stream's handle, or when another call
    // removed the stream after the search.
    if (!stream)
        return BE_ERR_NO_TAG;
    return WriteTag(handle, *stream.stream, fileName);
}

} // namespace

// The exported entry points: no exception crosses into the caller.
PELMO_EXPORT BeResult beInitStream(const BeConfig* config, uint32_t* chunkSamples,
                                   uint32_t* mp3BufferSize, BeStream* stream) {
    return Guarded([&] { return beInitStreamBody(config, chunkSamples, mp3BufferSize, stream); });
}

PELMO_EXPORT BeResult beEncodeChunk(BeStream stream, uint32_t sampleCount, const int16_t* samples,
                                    uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    return Guarded(
        [&] { return beEncodeChunkBody(stream, sampleCount, samples, mp3Buffer, mp3Bytes); });
}

PELMO_EXPORT BeResult beDeinitStream(BeStream stream, uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    return Guarded([&] { return beDeinitStreamBody(stream, mp3Buffer, mp3Bytes); });
}

PELMO_EXPORT BeResult beCloseStream(BeStream stream) {
    return Guarded([&] { return beCloseStreamBody(stream); });
}

PELMO_EXPORT BeResult beVersion(BeVersionInfo* version) {
    return Guarded([&] { return beVersionBody(version); });
}

PELMO_EXPORT BeResult beWriteVBRHeader(const char* fileName) {
    return Guarded([&] { return beWriteVBRHeaderBody(fileName); });
}

// Picks the stream by handle, so unlike beWriteVBRHeader it does not depend on the file's length
// to tell streams apart.
PELMO_EXPORT BeResult beWriteInfoTag(BeStream stream, const char* fileName) {
    return Guarded([&] { return beWriteInfoTagBody(stream, fileName); });
}

// lame_enc.so's C interface, called directly.

#include "client/audio/EncoderConfig.h"
#include "encoder/BladeEnc.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace pelmo;

namespace {

// The recordings' configuration at the rate, in the mode (the stereo mode
// beside the one recordings use too).
BeConfig Config(uint32_t rate = 22050, int32_t mode = BE_MODE_MONO) {
    // The channel count follows from the mode: one for mono, two for every other mode. The mode is
    // then written over the one RecordingEncoderConfig chose, which lets a test ask for plain
    // stereo as well as joint stereo.
    PcmFormat format;
    format.samplesPerSec = rate;
    format.channels = mode == BE_MODE_MONO ? 1 : 2;
    BeConfig config = RecordingEncoderConfig(format, 0);
    config.mode = mode;
    return config;
}

// What beInitStream hands out. `chunkSamples` counts the samples of all channels together. Nothing
// is released on destruction, so each test closes the handle itself, and copies of this struct
// name the same stream.
struct Stream {
    BeStream handle = 0;
    uint32_t chunkSamples = 0;
    uint32_t bufferSize = 0;
};

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a failure
// the test goes on with whatever the call left in the struct.
Stream Open(const BeConfig& config) {
    Stream stream;
    EXPECT_EQ(beInitStream(&config, &stream.chunkSamples, &stream.bufferSize, &stream.handle),
              BE_OK);
    return stream;
}

// A sawtooth between -1000 and 999. Sample 0 is -1000, sample 54 is 1998 - 1000 = 998, and sample
// 55 wraps to 35 - 1000 = -965. It depends on the index alone, so equal lengths give equal input,
// which the comparison between threads relies on.
std::vector<int16_t> Tone(size_t samples) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    return pcm;
}

// Encodes `samples` in whole chunks and flushes; the MP3 bytes.
std::string EncodeAll(const Stream& stream, const std::vector<int16_t>& samples) {
    std::string mp3;
    std::vector<uint8_t> buffer(stream.bufferSize);
    // Samples beyond the last whole chunk are not encoded. With chunks of 576, 1200 samples give
    // two chunks and the last 48 are left out, so callers pass multiples of the chunk size.
    for (size_t at = 0; at + stream.chunkSamples <= samples.size(); at += stream.chunkSamples) {
        uint32_t bytes = 0;
        EXPECT_EQ(beEncodeChunk(stream.handle, stream.chunkSamples, samples.data() + at,
                                buffer.data(), &bytes),
                  BE_OK);
        mp3.append(reinterpret_cast<char*>(buffer.data()), bytes);
    }
    uint32_t bytes = 0;
    // The flush returns the frames the encoder still held back, and they belong to the file. The
    // stream is flushed but still open afterwards, so closing and tagging are left to the caller.
    EXPECT_EQ(beDeinitStream(stream.handle, buffer.data(), &bytes), BE_OK);
    mp3.append(reinterpret_cast<char*>(buffer.data()), bytes);
    return mp3;
}

// Offset of "Info" in the first frame: after the header and the side information.
size_t InfoOffset(bool mpeg1, bool mono) {
    // The header is 4 bytes. The side information of a Layer III frame takes 17 bytes for mono and
    // 32 for stereo in MPEG-1, and 9 and 17 at the lower sample rates. A 22050 Hz mono file
    // therefore has its tag at 4 + 9 = 13.
    return 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

} // namespace

TEST(LameEncoder, ChunksAreOneFrameOfSamplesForEveryChannel) {
    struct Case {
        uint32_t rate;
        int32_t mode;
        uint32_t chunkSamples;
    } cases[] = {{22050, BE_MODE_MONO, 576},
                 {22050, BE_MODE_JOINT_STEREO, 1152},
                 {22050, BE_MODE_STEREO, 1152},
                 {44100, BE_MODE_MONO, 1152},
                 {44100, BE_MODE_JOINT_STEREO, 2304}};
    // A frame holds 1152 samples per channel at 44100 Hz (MPEG-1) and 576 at 22050 Hz (MPEG-2).
    // Two channels double the chunk, which gives 2304 for joint stereo at 44100 Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " mode " << c.mode);
        BeConfig config = Config(c.rate, c.mode);
        config.bitRate = 128;
        Stream stream = Open(config);
        EXPECT_EQ(stream.chunkSamples, c.chunkSamples);
        uint32_t perChannel = c.chunkSamples / (c.mode == BE_MODE_MONO ? 1 : 2);
        // LAME's worst case for the output of one call is 1.25 times the samples per channel plus
        // 7200 bytes. For 576 samples that is 720 + 7200 = 7920.
        EXPECT_GE(stream.bufferSize, perChannel * 5 / 4 + 7200);
        EXPECT_EQ(beCloseStream(stream.handle), BE_OK);
    }
}

TEST(LameEncoder, BadConfigurationsAreRefused) {
    struct Case {
        const char* name;
        void (*change)(BeConfig&);
        BeResult expected;
    } cases[] = {
        {"other kind", [](BeConfig& c) { c.configKind = 0; }, BE_ERR_BAD_CONFIG},
        {"other version", [](BeConfig& c) { c.structVersion = 2; }, BE_ERR_BAD_CONFIG},
        {"other size", [](BeConfig& c) { c.structSize = 330; }, BE_ERR_BAD_CONFIG},
        {"dual channel", [](BeConfig& c) { c.mode = BE_MODE_DUAL_CHANNEL; }, BE_ERR_BAD_CONFIG},
        {"unknown mode", [](BeConfig& c) { c.mode = 7; }, BE_ERR_BAD_CONFIG},
        {"no sample rate", [](BeConfig& c) { c.inSampleRate = 0; }, BE_ERR_BAD_CONFIG},
        // libmp3lame takes an int: these would wrap to negative rates.
        {"sample rate 2^31", [](BeConfig& c) { c.inSampleRate = 0x80000000u; }, BE_ERR_BAD_CONFIG},
        {"sample rate 2^32-1", [](BeConfig& c) { c.inSampleRate = 0xFFFFFFFFu; },
         BE_ERR_BAD_CONFIG},
        {"preset 10", [](BeConfig& c) { c.qualityPreset = 10; }, BE_ERR_BAD_CONFIG},
        {"quality 11", [](BeConfig& c) { c.quality = 11; }, BE_ERR_BAD_CONFIG},
        {"emphasis 4", [](BeConfig& c) { c.emphasis = 4; }, BE_ERR_BAD_CONFIG},
        {"MPEG version 2", [](BeConfig& c) { c.mpegVersion = 2; }, BE_ERR_BAD_CONFIG},
        {"flag 2", [](BeConfig& c) { c.crc = 2; }, BE_ERR_BAD_CONFIG},
        {"VBR method 4",
         [](BeConfig& c) {
             c.enableVbr = 1;
             c.vbrMethod = 4;
         },
         BE_ERR_BAD_CONFIG},
        {"ABR without rate",
         [](BeConfig& c) {
             // Method 3 is the average bit rate mode. OtherSettingsAreAccepted uses the same pair
             // with abrBitRate set to 96 and passes, so here the absent rate is what must be
             // refused.
             c.enableVbr = 1;
             c.vbrMethod = 3;
         },
         BE_ERR_BAD_CONFIG},
        {"bit rate 100000", [](BeConfig& c) { c.bitRate = 100000; }, BE_ERR_BAD_CONFIG},
        {"no bit rate", [](BeConfig& c) { c.bitRate = 0; }, BE_ERR_BAD_CONFIG},
        {"output rate 12345", [](BeConfig& c) { c.outSampleRate = 12345; }, BE_ERR_BAD_CONFIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh configuration that is accepted as it stands, so the
        // refusal can only come from what the case changed.
        BeConfig config = Config();
        c.change(config);
        uint32_t samples = 0, size = 0;
        BeStream stream = 0;
        EXPECT_EQ(beInitStream(&config, &samples, &size, &stream), c.expected);
        // A refused configuration must not leave a handle behind. Zero is never a valid stream, as
        // HandlesAndArgumentsAreChecked shows.
        EXPECT_EQ(stream, 0u);
    }
    BeConfig config = Config();
    uint32_t samples = 0, size = 0;
    BeStream stream = 0;
    // The configuration is good and one pointer at a time is null, so each argument is shown to be
    // checked by itself.
    EXPECT_EQ(beInitStream(nullptr, &samples, &size, &stream), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beInitStream(&config, nullptr, &size, &stream), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beInitStream(&config, &samples, nullptr, &stream), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beInitStream(&config, &samples, &size, nullptr), BE_ERR_BAD_ARGUMENT);
}

TEST(LameEncoder, OtherSettingsAreAccepted) {
    BeConfig vbr = Config();
    vbr.enableVbr = 1;
    vbr.vbrMethod = 2;
    vbr.vbrQuality = 5;
    vbr.maxBitRate = 96;
    BeConfig abr = Config(44100, BE_MODE_JOINT_STEREO);
    abr.enableVbr = 1;
    abr.vbrMethod = 3;
    abr.abrBitRate = 96;
    BeConfig resampled = Config(44100);
    resampled.outSampleRate = 22050;
    resampled.crc = 1;
    resampled.strictIso = 1;
    resampled.quality = 3;
    for (const BeConfig& config : {vbr, abr, resampled}) {
        Stream stream = Open(config);
        // The input length is taken from the stream's own chunk size, so the test gives ten whole
        // chunks to each stream, whatever its rate and channels.
        EXPECT_FALSE(EncodeAll(stream, Tone(stream.chunkSamples * 10)).empty());
        EXPECT_EQ(beCloseStream(stream.handle), BE_OK);
    }
}

TEST(LameEncoder, HandlesAndArgumentsAreChecked) {
    // Larger than the 7920 bytes one mono chunk can need at worst, so a call that succeeds has
    // room for its output.
    std::vector<uint8_t> buffer(16000);
    std::vector<int16_t> pcm = Tone(4000);
    uint32_t bytes = 0;
    for (BeStream foreign : {BeStream{0}, BeStream{0xDEADBEEF}}) {
        EXPECT_EQ(beEncodeChunk(foreign, 576, pcm.data(), buffer.data(), &bytes),
                  BE_ERR_BAD_STREAM);
        EXPECT_EQ(beDeinitStream(foreign, buffer.data(), &bytes), BE_ERR_BAD_STREAM);
        EXPECT_EQ(beCloseStream(foreign), BE_ERR_BAD_STREAM);
        EXPECT_EQ(beWriteInfoTag(foreign, "x.mp3"), BE_ERR_BAD_STREAM);
    }

    Stream mono = Open(Config());
    // The chunk size is an upper limit: 577 samples are one too many, while the 100 further down
    // are accepted.
    EXPECT_EQ(beEncodeChunk(mono.handle, 577, pcm.data(), buffer.data(), &bytes),
              BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beEncodeChunk(mono.handle, 576, nullptr, buffer.data(), &bytes), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beEncodeChunk(mono.handle, 576, pcm.data(), nullptr, &bytes), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beEncodeChunk(mono.handle, 576, pcm.data(), buffer.data(), nullptr),
              BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beEncodeChunk(mono.handle, 100, pcm.data(), buffer.data(), &bytes), BE_OK);
    // From here the test walks through a stream's states: encode, flush, close. A call made in the
    // wrong state on an open handle gives BE_ERR_WRONG_STATE, and BE_ERR_BAD_STREAM is kept for
    // handles that are not open.
    EXPECT_EQ(beWriteInfoTag(mono.handle, "x.mp3"), BE_ERR_WRONG_STATE); // not flushed yet
    EXPECT_EQ(beDeinitStream(mono.handle, buffer.data(), &bytes), BE_OK);
    EXPECT_EQ(beEncodeChunk(mono.handle, 576, pcm.data(), buffer.data(), &bytes),
              BE_ERR_WRONG_STATE);
    EXPECT_EQ(beDeinitStream(mono.handle, buffer.data(), &bytes), BE_ERR_WRONG_STATE);
    EXPECT_EQ(beCloseStream(mono.handle), BE_OK);
    EXPECT_EQ(beCloseStream(mono.handle), BE_ERR_BAD_STREAM);
    EXPECT_EQ(beEncodeChunk(mono.handle, 576, pcm.data(), buffer.data(), &bytes),
              BE_ERR_BAD_STREAM);
    EXPECT_EQ(beWriteInfoTag(mono.handle, nullptr), BE_ERR_BAD_ARGUMENT);

    Stream stereo = Open(Config(22050, BE_MODE_JOINT_STEREO));
    // 575 is below the stereo chunk of 1152, so the size is not the reason for the refusal. An odd
    // count would leave one channel a sample short.
    EXPECT_EQ(beEncodeChunk(stereo.handle, 575, pcm.data(), buffer.data(), &bytes),
              BE_ERR_BAD_ARGUMENT); // not whole frames
    EXPECT_EQ(beCloseStream(stereo.handle), BE_OK);

    EXPECT_EQ(beWriteVBRHeader(nullptr), BE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(beVersion(nullptr), BE_ERR_BAD_ARGUMENT);
}

TEST(LameEncoder, VersionNamesTheLibraryAndLibmp3lame) {
    BeVersionInfo version;
    // Fills the record with a pattern first, so a field that beVersion left unset would show up as
    // 0xAB bytes instead of passing by chance as zero.
    std::memset(&version, 0xAB, sizeof version);
    ASSERT_EQ(beVersion(&version), BE_OK);
    EXPECT_EQ(version.structSize, sizeof version);
    EXPECT_EQ(version.interfaceVersion, BE_INTERFACE_VERSION);
    EXPECT_EQ(version.libraryMajor, 1);
    EXPECT_EQ(version.encoderMajor, 3);
    // rfind with position 0 can only match at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(std::string(version.encoderName).rfind("LAME 3.", 0), 0u) << version.encoderName;
    EXPECT_NE(std::string(version.homePage).find("lame"), std::string::npos);
}

TEST(LameEncoder, InfoTagGoesOverTheFirstFrameAfterAnId3v2Tag) {
    TempDir dir;
    Stream stream = Open(Config());
    std::string mp3 = EncodeAll(stream, Tone(576 * 20));
    EXPECT_EQ(beCloseStream(stream.handle), BE_OK);

    // An ID3v2.3 tag of 20 body bytes (sizes are 7 bits per byte).
    std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T');
    std::string path = dir / "tagged.mp3";
    WriteWholeFile(path, id3 + mp3);
    // The stream is already closed. A flushed stream keeps what its tag needs after the close, and
    // writing the tag uses that up, as the last check of this test shows.
    ASSERT_EQ(beWriteInfoTag(stream.handle, path.c_str()), BE_OK);
    std::string written = ReadWholeFile(path);
    // The tag replaces the placeholder frame in place, so the length must not change. With 30
    // bytes of ID3v2 ahead of it, "Info" is expected at 30 + 13 = 43.
    ASSERT_EQ(written.size(), id3.size() + mp3.size());
    EXPECT_EQ(written.substr(0, id3.size()), id3);
    EXPECT_EQ(written.substr(id3.size() + InfoOffset(false, true), 4), "Info");
    // Only the first frame changed.
    size_t frameEnd = id3.size() + 208;
    EXPECT_EQ(written.substr(frameEnd + 1), (id3 + mp3).substr(frameEnd + 1));
    // The stream's life has ended with its tag.
    EXPECT_EQ(beWriteInfoTag(stream.handle, path.c_str()), BE_ERR_BAD_STREAM);
}

TEST(LameEncoder, VbrHeaderFindsTheStreamByTheFileLength) {
    TempDir dir;
    Stream shortStream = Open(Config());
    Stream longStream = Open(Config());
    std::string shortMp3 = EncodeAll(shortStream, Tone(576 * 10));
    std::string longMp3 = EncodeAll(longStream, Tone(576 * 30));
    // beWriteVBRHeader gets a file name and no handle, so the length is all that tells the two
    // streams apart. If the lengths were equal, the checks below would prove nothing.
    ASSERT_NE(shortMp3.size(), longMp3.size());
    EXPECT_EQ(beCloseStream(shortStream.handle), BE_OK);
    EXPECT_EQ(beCloseStream(longStream.handle), BE_OK);

    WriteWholeFile(dir / "long.mp3", longMp3);
    WriteWholeFile(dir / "short.mp3", shortMp3);
    WriteWholeFile(dir / "other.mp3", shortMp3 + "x");
    EXPECT_EQ(beWriteVBRHeader((dir / "other.mp3").c_str()), BE_ERR_NO_TAG);
    // The long file goes first although its stream was opened second, which shows that the match
    // does not follow the order of opening.
    EXPECT_EQ(beWriteVBRHeader((dir / "long.mp3").c_str()), BE_OK);
    EXPECT_EQ(beWriteVBRHeader((dir / "short.mp3").c_str()), BE_OK);
    EXPECT_EQ(beWriteVBRHeader((dir / "short.mp3").c_str()), BE_ERR_NO_TAG); // used up
    for (const char* name : {"long.mp3", "short.mp3"}) {
        std::string file = ReadWholeFile(dir / name);
        EXPECT_EQ(file.substr(InfoOffset(false, true), 4), "Info") << name;
        // The byte count in the tag is this file's own length.
        uint32_t bytes = 0;
        // The count follows "Info" at 13, four flag bytes at 17 and the frame count at 21, so it
        // starts at 25, most significant byte first. The cast to uint8_t matters where char is
        // signed: a byte above 0x7F would otherwise set all the higher bits.
        for (int i = 0; i < 4; ++i)
            bytes = (bytes << 8) | static_cast<uint8_t>(file[25 + i]);
        EXPECT_EQ(bytes, file.size()) << name;
    }
    // A file that cannot be read is told apart from one that matches no stream, which gives
    // BE_ERR_NO_TAG.
    EXPECT_EQ(beWriteVBRHeader((dir / "missing.mp3").c_str()), BE_ERR_FILE);
}

TEST(LameEncoder, ATagNeedsTheFileItWasMadeFor) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string contents; // "<none>": no file
        BeResult expected;
    } cases[] = {
        {"missing file", "<none>", BE_ERR_FILE},
        {"too short", "\xFF\xF3", BE_ERR_NO_FIRST_FRAME},
        {"no frame at the start", std::string(4000, 'x'), BE_ERR_NO_FIRST_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own flushed stream, so its result cannot depend on what an earlier
        // refusal did to a stream.
        Stream stream = Open(Config());
        EncodeAll(stream, Tone(576 * 4));
        std::string path = dir / "file.mp3";
        // Clears away the file of the previous case, since all of them share one path. Removing a
        // file that does not exist is no error here.
        std::filesystem::remove(path);
        if (c.contents != "<none>")
            WriteWholeFile(path, c.contents);
        EXPECT_EQ(beWriteInfoTag(stream.handle, path.c_str()), c.expected);
        if (c.contents != "<none>") { // left as it was
            EXPECT_EQ(ReadWholeFile(path), c.contents);
        }
    }
}

TEST(LameEncoder, StreamsOnSeveralThreadsDoNotMeet) {
    std::vector<int16_t> pcm = Tone(576 * 40);
    Stream reference = Open(Config());
    std::string expected = EncodeAll(reference, pcm);
    beCloseStream(reference.handle);

    // Sized before the threads start and not resized after, since each thread holds a reference to
    // its own element. No two threads write the same string, so no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&pcm, &result] {
            // Each round overwrites the result, so the last one is compared. The earlier rounds
            // keep streams opening and closing on the other threads meanwhile.
            for (int round = 0; round < 3; ++round) {
                Stream stream = Open(Config());
                result = EncodeAll(stream, pcm);
                beCloseStream(stream.handle);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_TRUE(result == expected);
}

TEST(LameEncoder, CallsOnOneStreamFromTwoThreadsTakeTurns) {
    std::vector<int16_t> pcm = Tone(576 * 200);
    // An encode racing a close: each encode runs whole before or after it.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Stream stream = Open(Config());
        // Both threads spin on this flag once they are running, so thread start-up time does not
        // decide the race.
        std::atomic<bool> go{false};
        std::thread encoder([&] {
            std::vector<uint8_t> buffer(stream.bufferSize);
            while (!go) {
            }
            for (size_t at = 0; at + 576 <= pcm.size(); at += 576) {
                uint32_t bytes = 0;
                BeResult result =
                    beEncodeChunk(stream.handle, 576, pcm.data() + at, buffer.data(), &bytes);
                // Losing the race is allowed, but only as BE_ERR_BAD_STREAM: the stream was closed
                // and never flushed. If all 200 chunks go in before the close, no error is seen at
                // all, and that is fine too.
                if (result != BE_OK) {
                    EXPECT_EQ(result, BE_ERR_BAD_STREAM);
                    break;
                }
            }
        });
        std::thread closer([&] {
            while (!go) {
            }
            // Moves the close from 0 to 1900 microseconds after the start over the 20 rounds, so
            // that it falls at different points of the encoding.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
            EXPECT_EQ(beCloseStream(stream.handle), BE_OK);
        });
        go = true;
        encoder.join();
        closer.join();
        EXPECT_EQ(beCloseStream(stream.handle), BE_ERR_BAD_STREAM);
    }

    // Two threads feeding one stream: every chunk goes in whole, so the
    // stream puts out as many frames as it was given.
    Stream shared = Open(Config());
    // Which thread receives the bytes of which chunk is not fixed, because the encoder returns
    // output late. Only the sum over both feeders and the flush means anything.
    std::atomic<uint64_t> mp3Bytes{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 2; ++t)
        feeders.emplace_back([&] {
            std::vector<uint8_t> buffer(shared.bufferSize);
            for (size_t at = 0; at + 576 <= pcm.size(); at += 576) {
                uint32_t bytes = 0;
                EXPECT_EQ(beEncodeChunk(shared.handle, 576, pcm.data() + at, buffer.data(), &bytes),
                          BE_OK);
                mp3Bytes += bytes;
            }
        });
    // Both feeders must be done before the flush below. A chunk arriving after it would be refused
    // with BE_ERR_WRONG_STATE.
    for (auto& feeder : feeders)
        feeder.join();
    std::vector<uint8_t> buffer(shared.bufferSize);
    uint32_t bytes = 0;
    EXPECT_EQ(beDeinitStream(shared.handle, buffer.data(), &bytes), BE_OK);
    mp3Bytes += bytes;
    // 64 kb/s at 22050 Hz: 576-sample frames of 208 or 209 bytes, one per chunk
    // fed plus the placeholder and what the flush adds.
    uint64_t frames = mp3Bytes / 208;
    // Each feeder gives 115200 / 576 = 200 chunks, so at least 400 frames are due. Dividing by the
    // smaller frame size can only round the count up a little, which is why this is a lower bound
    // and not an exact match.
    EXPECT_GE(frames, 2 * (pcm.size() / 576));
    EXPECT_EQ(beCloseStream(shared.handle), BE_OK);
}

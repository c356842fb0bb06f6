// lame_enc.so through the binding, judged by independent decoders: ffprobe,
// mpg123 and mp3val.

#include "client/audio/EncoderBinding.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace pelmo;

namespace {

const std::string kProgramFolder = PELMO_TEST_BINARY_DIR "/bin";

// Runs a command line built from our own temporary paths; its standard output.
std::string RunCommand(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// A voice-like test signal: a gliding tone with harmonics and some noise.
std::string Signal(size_t frames, int channels) {
    std::string bytes(frames * channels * 2, '\0');
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / 22050.0;
        double pitch = 180.0 + 60.0 * std::sin(2 * M_PI * 0.7 * t);
        double value =
            0.3 * std::sin(2 * M_PI * pitch * t) + 0.15 * std::sin(2 * M_PI * 2 * pitch * t);
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            double sample = value * (c ? 0.6 : 1.0) + ((noise >> 16) / 65536.0 - 0.5) * 0.02;
            auto s = static_cast<int16_t>(std::lround(sample * 32767));
            size_t at = (i * channels + c) * 2;
            bytes[at] = static_cast<char>(s & 0xFF);
            bytes[at + 1] = static_cast<char>((s >> 8) & 0xFF);
        }
    }
    return bytes;
}

uint32_t Be32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

struct Encoded {
    std::string file;
    size_t stagedAtStop = 0; // PCM bytes short of a whole chunk when the capture stopped
};

class Mp3EncodingTest : public ::testing::Test {
protected:
    // One capture of `pcm` into `name` on slot 0, fed in pieces of `piece` bytes.
    Encoded Encode(const std::string& name, const std::string& pcm, int channels,
                   size_t piece = 4096) {
        EncoderBinding binding(m_messages, "pelmo", kProgramFolder);
        binding.ResetEncoderSlots();
        EXPECT_TRUE(binding.BindEncoder());
        size_t capacity = channels == 1 ? 20480 : 24576;
        EXPECT_TRUE(binding.OpenEncoderStream(0, name, CapturePcmFormat(channels),
                                              channels == 1 ? 0 : 1, capacity));
        for (size_t at = 0; at < pcm.size(); at += piece)
            binding.FeedEncoder(0, pcm.data() + at, std::min(piece, pcm.size() - at));
        size_t staged = binding.StagedBytes(0);
        EXPECT_LE(staged, binding.ChunkBytes());
        binding.FinishEncoderStream(0);
        binding.UnbindEncoder();
        return {ReadWholeFile(m_dir.Path() / name), staged};
    }

    // Samples per channel that mpg123 decodes (it honours the encoder delay and
    // padding from the Info tag).
    size_t DecodedFrames(const std::string& name, int channels) {
        auto raw = m_dir.Path() / (name + ".raw");
        RunCommand("mpg123 -q -s " + Quoted(m_dir.Path() / name) + " > " + Quoted(raw));
        return std::filesystem::file_size(raw) / (2u * channels);
    }

    ScopedWorkingFolder m_dir;
    RecordingMessageBox m_messages;
};

} // namespace

TEST_F(Mp3EncodingTest, MonoSpeechIs22050HzMono64kbpsWithAMatchingInfoTag) {
    std::string pcm = Signal(3 * 22050 + 333, 1);
    Encoded encoded = Encode("test.mp3", pcm, 1);
    ASSERT_FALSE(encoded.file.empty());
    EXPECT_TRUE(m_messages.Texts().empty());
    EXPECT_GT(encoded.stagedAtStop, 0u); // a partial chunk was left to finish

    std::string probe =
        RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                   "bit_rate -of default=nw=1 " +
                   Quoted(m_dir.Path() / "test.mp3"));
    EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=22050"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=64000"), std::string::npos) << probe;

    // mp3val finds no fault; its only complaint is the absence of ID3/APE tags.
    std::string check = RunCommand("mp3val " + Quoted(m_dir.Path() / "test.mp3"));
    EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
    std::string warnings = check;
    for (size_t at; (at = warnings.find("WARNING")) != std::string::npos;) {
        size_t end = warnings.find('\n', at);
        EXPECT_NE(warnings.find("No supported tags", at), std::string::npos) << check;
        warnings.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    size_t counted = check.find(" MPEG frames (MPEG 2 Layer III)");
    ASSERT_NE(counted, std::string::npos) << check;
    size_t number = check.rfind(' ', counted - 1) + 1;
    unsigned long mp3valFrames = std::stoul(check.substr(number, counted - number));

    // The first frame is the Info tag (MPEG-2 mono: 9 bytes of side information
    // after the header), with frame and byte counts.
    ASSERT_GT(encoded.file.size(), 40u);
    EXPECT_EQ(encoded.file.substr(13, 4), "Info");
    uint32_t flags = Be32(encoded.file, 17);
    ASSERT_EQ(flags & 3u, 3u);
    uint32_t tagFrames = Be32(encoded.file, 21);
    uint32_t tagBytes = Be32(encoded.file, 25);
    EXPECT_EQ(tagBytes, encoded.file.size());
    // The tag counts the audio frames: all but itself.
    EXPECT_EQ(tagFrames + 1, mp3valFrames);

    // Every sample fed is in the file, the last partial chunk included.
    EXPECT_EQ(DecodedFrames("test.mp3", 1), pcm.size() / 2);
}

TEST_F(Mp3EncodingTest, TheSameBytesWhateverThePiecesTheyAreFedIn) {
    std::string pcm = Signal(22050, 1);
    Encoded reference = Encode("test.mp3", pcm, 1, 4096);
    ASSERT_GT(reference.file.size(), 1000u);
    for (size_t piece : {1u, 333u, 1152u, 16384u}) {
        SCOPED_TRACE(piece);
        Encoded encoded = Encode("test.mp3", pcm, 1, piece);
        EXPECT_EQ(encoded.stagedAtStop, reference.stagedAtStop);
        EXPECT_TRUE(encoded.file == reference.file);
    }
}

TEST_F(Mp3EncodingTest, StereoAndSplitCapturesDecodeToWhatWasFed) {
    std::string stereo = Signal(22050 + 77, 2);
    Encoded joint = Encode("test.mp3", stereo, 2);
    std::string probe = RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels "
                                   "-of default=nw=1 " +
                                   Quoted(m_dir.Path() / "test.mp3"));
    EXPECT_EQ(probe, "sample_rate=22050\nchannels=2\n");
    EXPECT_GT(joint.stagedAtStop, 0u);
    EXPECT_EQ(DecodedFrames("test.mp3", 2), stereo.size() / 4);

    // Channel mode 2: each slot encodes one channel into its own mono file.
    EncoderBinding binding(m_messages, "pelmo", kProgramFolder);
    ASSERT_TRUE(binding.BindEncoder());
    ASSERT_TRUE(binding.OpenEncoderStream(0, "test_left.mp3", CapturePcmFormat(2), 2, 24576));
    ASSERT_TRUE(binding.OpenEncoderStream(1, "test_right.mp3", CapturePcmFormat(2), 2, 24576));
    std::string left = Signal(22050, 1), right = Signal(22050, 1);
    for (size_t at = 0; at < left.size(); at += 2048) {
        size_t n = std::min<size_t>(2048, left.size() - at);
        binding.FeedEncoder(0, left.data() + at, n);
        binding.FeedEncoder(1, right.data() + at, n);
    }
    EXPECT_GT(binding.StagedBytes(0), 0u);
    binding.FinishEncoderStream(0);
    binding.FinishEncoderStream(1);
    binding.UnbindEncoder();
    for (const char* name : {"test_left.mp3", "test_right.mp3"}) {
        SCOPED_TRACE(name);
        std::string file = ReadWholeFile(m_dir.Path() / name);
        ASSERT_GT(file.size(), 40u);
        EXPECT_EQ(file.substr(13, 4), "Info");
        EXPECT_EQ(DecodedFrames(name, 1), left.size() / 2);
    }
    EXPECT_TRUE(m_messages.Texts().empty());
}

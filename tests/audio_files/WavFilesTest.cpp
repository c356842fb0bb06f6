/*
 * Drives WavFiles through real files in a scratch folder and compares the results byte for byte.
 * The writing tests create an output on slot 0 or 1, write samples, close it and only then look at
 * the file, because the header sizes must match the finished data. The reading tests put a
 * test.wav in place, open it as input through slot 0 and check the format, the sample bytes and
 * the reported message. One test hands written files to sox, so that the writer is not judged by
 * this project's reader alone.
 */
#include "client/audio/WavFiles.h"

#include "tests/audio_files/WavBytes.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pelmo;

namespace {

// A pattern in which neighbouring bytes differ: 3, 10, 17 and so on. It repeats only after 256
// bytes, as 7 is odd, so swapped, lost or doubled pieces show up in a comparison.
std::string Samples(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The file that a capture of `samples` in the given header format must leave.
std::string ExpectedFile(const std::string& samples, uint16_t channels, uint32_t avg,
                         uint16_t align) {
    uint32_t d = static_cast<uint32_t>(samples.size());
    // The RIFF size is 38 plus data: 4 for "WAVE", 26 for the format chunk with its header and 8
    // for the data header. A pad byte counts here but not in the data chunk's own size: with 4097
    // samples bytes the RIFF size is 4136 and the data size stays 4097.
    std::string bytes = "RIFF" + Le32(38 + d + (d & 1)) + "WAVE" + "fmt " + Le32(18) + Le16(1) +
                        Le16(channels) + Le32(22050) + Le32(avg) + Le16(align) + Le16(16) +
                        Le16(0) + "data" + Le32(d) + samples;
    if (d & 1)
        bytes += '\0';
    return bytes;
}

// Runs each test in its own working folder: the input name is fixed.
class WavFilesTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return ReadWholeFile(m_dir.Path() / name); }

    ScopedWorkingFolder m_dir;
    RecordingMessageBox m_messages;
    // Must stay below m_messages, which it is constructed with: members are initialised in order
    // of declaration and destroyed in reverse, so the folder and the message box outlive it.
    WavFiles m_wav{m_messages, "pelmo"};
};

} // namespace

TEST_F(WavFilesTest, MonoCaptureLeavesTheExactBytesForEvenAndOddSizes) {
    // An odd size forces the pad byte, and 0 must still leave a complete header. Size 1 splits
    // into writes of 0 and 1 bytes, 4097 into 2048 and 2049. Slot 0 is reused on each pass, so
    // closing has to free it.
    for (size_t d : {0u, 1u, 4096u, 4097u}) {
        SCOPED_TRACE(d);
        std::string samples = Samples(d);
        ASSERT_TRUE(m_wav.CreateWavOutput(0, "test.wav", CapturePcmFormat(1), 0));
        // Two writes: samples go in capture order.
        size_t half = d / 2;
        EXPECT_EQ(m_wav.WriteWavData(0, samples.data(), half), half);
        EXPECT_EQ(m_wav.WriteWavData(0, samples.data() + half, d - half), d - half);
        m_wav.CloseWavOutput(0);
        EXPECT_FALSE(m_wav.HasWavFile(0));
        EXPECT_EQ(File("test.wav"), ExpectedFile(samples, 1, 44100, 2));
    }
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(WavFilesTest, StereoAndSplitModesDescribeTheirChannels) {
    std::string interleaved = Samples(4096);
    ASSERT_TRUE(m_wav.CreateWavOutput(0, "test.wav", CapturePcmFormat(2), 1));
    m_wav.WriteWavData(0, interleaved.data(), interleaved.size());
    m_wav.CloseWavOutput(0);
    EXPECT_EQ(File("test.wav"), ExpectedFile(interleaved, 2, 88200, 4));

    // Channel mode 2: one mono file per slot, each with half of the bytes.
    std::string left = Samples(2048), right = Samples(2047);
    // The capture format passed in is stereo, yet the header must describe one channel: 44100
    // bytes per second and block align 2. The odd right side also shows that padding is decided
    // per slot.
    ASSERT_TRUE(m_wav.CreateWavOutput(0, "test_left.wav", CapturePcmFormat(2), 2));
    ASSERT_TRUE(m_wav.CreateWavOutput(1, "test_right.wav", CapturePcmFormat(2), 2));
    m_wav.WriteWavData(0, left.data(), left.size());
    m_wav.WriteWavData(1, right.data(), right.size());
    m_wav.CloseWavOutput(0);
    m_wav.CloseWavOutput(1);
    EXPECT_EQ(File("test_left.wav"), ExpectedFile(left, 1, 44100, 2));
    EXPECT_EQ(File("test_right.wav"), ExpectedFile(right, 1, 44100, 2));
}

TEST_F(WavFilesTest, CreateReplacesAnExistingFileAndKeepsABusySlot) {
    // The old content is far longer than the new file of 56 bytes, so any tail left by a missing
    // truncation would break the comparison.
    WriteWholeFile(m_dir.Path() / "test.wav", std::string(100000, 'x'));
    ASSERT_TRUE(m_wav.CreateWavOutput(0, "test.wav", CapturePcmFormat(1), 0));
    // A second create on the busy slot changes nothing and creates nothing.
    EXPECT_TRUE(m_wav.CreateWavOutput(0, "other.wav", CapturePcmFormat(2), 1));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "other.wav"));
    std::string samples = Samples(10);
    m_wav.WriteWavData(0, samples.data(), samples.size());
    m_wav.CloseWavOutput(0);
    // Still the mono header: the stereo format of the second create was ignored, although that
    // call returned true. A caller can't tell from the result that its own file was not opened.
    EXPECT_EQ(File("test.wav"), ExpectedFile(samples, 1, 44100, 2));
}

TEST_F(WavFilesTest, UncreatableOutputIsReportedAndLeavesTheSlotFree) {
    EXPECT_FALSE(m_wav.CreateWavOutput(0, "missing-folder/test.wav", CapturePcmFormat(1), 0));
    // Exactly one message, so a failure is not reported twice.
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"Open wave file failed"});
    EXPECT_EQ(m_messages.Messages()[0].caption, "pelmo");
    EXPECT_FALSE(m_wav.HasWavFile(0));
    EXPECT_EQ(m_wav.WriteWavData(0, "ab", 2), 0u);
    // Slots 0 and 1 serve the other tests; 2 is out of range and must be refused even though the
    // file name is usable.
    EXPECT_FALSE(m_wav.CreateWavOutput(2, "test.wav", CapturePcmFormat(1), 0));
}

TEST_F(WavFilesTest, WhatTheWriterWritesReadsBackSampleForSample) {
    // An odd size, so the file ends in a pad byte. Full reads return 4096, 4096 and 809 bytes,
    // then 0; counting the pad would make it 9002 in total.
    std::string samples = Samples(9001);
    ASSERT_TRUE(m_wav.CreateWavOutput(0, "test.wav", CapturePcmFormat(2), 1));
    m_wav.WriteWavData(0, samples.data(), samples.size());
    m_wav.CloseWavOutput(0);

    PcmFormat format;
    PcmFormat seenByCallback;
    ASSERT_TRUE(m_wav.OpenWavInput(format, [&](const PcmFormat& read) { seenByCallback = read; }));
    EXPECT_EQ(format, CapturePcmFormat(2));
    EXPECT_EQ(seenByCallback, format);
    EXPECT_TRUE(m_wav.HasWavFile(0));

    // The reader stops at the data chunk's size: the pad byte is no sample.
    std::string read;
    char buffer[4096];
    long got;
    while ((got = m_wav.ReadWavData(buffer, sizeof buffer)) > 0) {
        EXPECT_LE(got, 4096);
        read.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(read, samples);
    m_wav.CloseWavInput();
    EXPECT_FALSE(m_wav.HasWavFile(0));
    // Negative means that no input is open, while 0 above means the end of the data. A read loop
    // must stop on both.
    EXPECT_LT(m_wav.ReadWavData(buffer, sizeof buffer), 0);
}

TEST_F(WavFilesTest, InputNeedsAFreeSlotZero) {
    // The input file is valid, so the refusal below can only come from the busy slot. Unlike a
    // create on a busy slot, which returns true, opening returns false, and it does so without a
    // message.
    WriteWholeFile(m_dir.Path() / "test.wav", ExpectedFile(Samples(4), 1, 44100, 2));
    ASSERT_TRUE(m_wav.CreateWavOutput(0, "capture.wav", CapturePcmFormat(1), 0));
    PcmFormat format;
    EXPECT_FALSE(m_wav.OpenWavInput(format));
    EXPECT_TRUE(m_messages.Texts().empty());
    m_wav.CloseWavOutput(0);
    ASSERT_TRUE(m_wav.OpenWavInput(format));
    // The input is no output: nothing to write or complete.
    EXPECT_EQ(m_wav.WriteWavData(0, "ab", 2), 0u);
    // Closing as an output must leave an open input alone; only CloseWavInput releases it. The
    // second open then fails because the slot is still taken.
    m_wav.CloseWavOutput(0);
    EXPECT_TRUE(m_wav.HasWavFile(0));
    EXPECT_FALSE(m_wav.OpenWavInput(format));
}

namespace {

// One input file for the reader with its expected outcome. A non-empty message means that opening
// must fail, and then format and firstBytes are not looked at.
struct ReaderCase {
    const char* name;
    std::string file;       // contents of test.wav; "<none>" for no file
    std::string message;    // empty: the file opens
    PcmFormat format;       // expected format when it opens
    std::string firstBytes; // expected sample bytes read from the start of the data
};

// Derives the dependent fields for 16-bit samples: two channels at 44100 give a block align of 4
// and 176400 bytes per second. Fields not set here keep the defaults of PcmFormat.
PcmFormat Format(uint16_t channels, uint32_t rate, uint16_t extra = 0) {
    PcmFormat format;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.blockAlign = static_cast<uint16_t>(2 * channels);
    format.avgBytesPerSec = rate * format.blockAlign;
    format.extraSize = extra;
    return format;
}

std::vector<ReaderCase> ReaderCases() {
    std::string fmt16 = ChunkBytes("fmt ", FormatBody(2, 44100, 16));
    std::string fmt18 = ChunkBytes("fmt ", FormatBody(1, 22050, 16) + Le16(0));
    // The body is 16 + 2 + 22 = 40 bytes. The reader keeps the first 18, so the expected extra
    // size is 22 while the filler after it is dropped.
    std::string fmt40 =
        ChunkBytes("fmt ", FormatBody(1, 22050, 16) + Le16(22) + std::string(22, '\x55'));
    // The body has 17 bytes, so a pad byte follows. A reader that skips only the declared size
    // would look for the next chunk one byte too early.
    std::string list = ChunkBytes("LIST", "INFOISFT" + Le32(5) + "pelmo");
    std::string data = ChunkBytes("data", "ABCD");
    // The cut file keeps 12 bytes of RIFF header, the format chunk, 8 bytes of data header and 4
    // samples bytes, hence "AAAA" despite a declared 1000. In the last case the RIFF size ends
    // right after the format chunk, so the data chunk is present but lies outside.
    return {
        {"16-byte format chunk", RiffBytes(fmt16 + data), "", Format(2, 44100), "ABCD"},
        {"40-byte format chunk gives its first 18 bytes", RiffBytes(fmt40 + data), "",
         Format(1, 22050, 22), "ABCD"},
        {"LIST between fmt and data", RiffBytes(fmt18 + list + data), "", Format(1, 22050), "ABCD"},
        {"chunk before fmt", RiffBytes(ChunkBytes("junk", "odd") + fmt18 + data), "",
         Format(1, 22050), "ABCD"},
        // Reading stops at the data chunk's size: what follows is no sound.
        {"a LIST chunk after data is not played", RiffBytes(fmt18 + data + list), "",
         Format(1, 22050), "ABCD"},
        {"nor junk after an odd data chunk and its pad byte",
         RiffBytes(fmt18 + ChunkBytes("data", "ABC") + "junk!"), "", Format(1, 22050), "ABC"},
        {"a data size beyond the file reads what is there",
         RiffBytes(fmt18 + "data" + Le32(1000) + std::string(1000, 'A'))
             .substr(0, 12 + fmt18.size() + 12),
         "", Format(1, 22050), "AAAA"},
        {"empty data chunk opens", RiffBytes(fmt18 + ChunkBytes("data", "")), "", Format(1, 22050),
         ""},
        {"no file", "<none>", "Open wave file failed", {}, ""},
        {"empty file", "", "Error descending into file", {}, ""},
        {"not RIFF", "RIFX" + Le32(4) + "WAVE", "Error descending into file", {}, ""},
        {"RIFF of another form", "RIFF" + Le32(4) + "AVI ", "Error descending into file", {}, ""},
        {"no fmt chunk", RiffBytes(data), "Error descending in wave file", {}, ""},
        {"format chunk cut short",
         RiffBytes("fmt " + Le32(18) + FormatBody(1, 22050, 16)),
         "Error ascending in File",
         {},
         ""},
        {"no data chunk", RiffBytes(fmt18 + list), "error reading data chunk", {}, ""},
        {"data beyond the RIFF chunk is not found",
         "RIFF" + Le32(4 + static_cast<uint32_t>(fmt18.size())) + "WAVE" + fmt18 + data,
         "error reading data chunk",
         {},
         ""},
    };
}

} // namespace

TEST_F(WavFilesTest, ReaderFindsChunksAndReportsEachFailure) {
    // The cases share one m_wav, so each must leave slot 0 free, whether it opened or failed;
    // otherwise the next open would be refused.
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir.Path() / "test.wav");
        if (c.file != "<none>")
            WriteWholeFile(m_dir.Path() / "test.wav", c.file);
        m_messages.Clear();

        PcmFormat format;
        bool opened = m_wav.OpenWavInput(format);
        if (!c.message.empty()) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{c.message});
            EXPECT_FALSE(m_wav.HasWavFile(0)); // the file was closed again
            continue;
        }
        ASSERT_TRUE(opened);
        EXPECT_TRUE(m_messages.Texts().empty());
        EXPECT_EQ(format, c.format);
        // Room for 64 bytes more than expected, so pad or trailing bytes wrongly returned as sound
        // appear in the comparison.
        std::string read(c.firstBytes.size() + 64, '\0');
        long got = m_wav.ReadWavData(read.data(), read.size());
        // Checked before the cast below, which would turn a negative result into a huge size.
        ASSERT_GE(got, 0);
        read.resize(static_cast<size_t>(got));
        EXPECT_EQ(read, c.firstBytes);
        m_wav.CloseWavInput();
    }
}

TEST_F(WavFilesTest, SoxReadsTheWrittenFiles) {
    // An independent reader: sox's soxi, for an odd-sized stereo and a mono file.
    struct Case {
        const char* name;
        int channels;
        size_t bytes;
        // Channels, rate, samples per channel and bits, in the order of the soxi calls. The stereo
        // file has 4005 bytes: 1001 whole frames of 4 and one byte over, which sox does not count.
        const char* expected;
    } cases[] = {{"stereo.wav", 2, 4 * 1001 + 1, "2 22050 1001 16\n"},
                 {"mono.wav", 1, 2 * 22050, "1 22050 22050 16\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string samples = Samples(c.bytes);
        // Mono uses channel mode 0 and interleaved stereo mode 1, hence channels - 1.
        ASSERT_TRUE(m_wav.CreateWavOutput(0, c.name, CapturePcmFormat(c.channels), c.channels - 1));
        m_wav.WriteWavData(0, samples.data(), samples.size());
        m_wav.CloseWavOutput(0);
        std::string command = "soxi -c '" + (m_dir.Path() / c.name).string() + "'; soxi -r '" +
                              (m_dir.Path() / c.name).string() + "'; soxi -s '" +
                              (m_dir.Path() / c.name).string() + "'; soxi -b '" +
                              (m_dir.Path() / c.name).string() + "'";
        std::string output;
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
        // soxi ends each answer with a newline, so newlines become spaces here and the final one
        // in the expected text is changed to match.
        std::string flat;
        for (char ch : output)
            flat += ch == '\n' ? ' ' : ch;
        std::string expected = c.expected;
        expected.back() = ' ';
        EXPECT_EQ(flat, expected);
    }
}

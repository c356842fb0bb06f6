/*
 * Drives the recording and playback engine against a simulated sound device, an encoder that
 * records what it is fed, and a main loop moved by hand. A test completes a device buffer, and the
 * engine handles it when the pending loop events run; timers fire when the test advances the
 * clock. WAV output goes to real files in a temporary working folder, where the tests read it
 * back, while MP3 data is looked up in the encoder's slots. A test must therefore run the loop
 * between a device action and the check of its effect.
 */
#include "client/audio/CAudioPlayRec.h"

#include "client/audio/WavFiles.h"
#include "tests/audio/RecordingEncoder.h"
#include "tests/audio/SimulatedWaveSystem.h"
#include "tests/support/ManualMainLoop.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

using State = CAudioPlayRec::State;
using namespace std::chrono_literals;

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Different seeds give
// different buffers, which makes a lost or swapped buffer show up in a comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Reads from the highest byte down. The cast to uint8_t keeps a char of 0x80 or more from being
// sign-extended into the upper bits. The four bytes must exist; nothing here checks the length.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The header takes 46 bytes: 12 for RIFF and WAVE, 8 + 18 for the format chunk, 8 for the data
// chunk's name and size. A shorter file gives an empty string, not an exception from substr.
std::string DataOf(const std::string& wav) {
    return wav.size() < 46 ? std::string() : wav.substr(46);
}

std::string AsString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A WAV file as the engine writes it, for playback.
std::string MakeWav(const PcmFormat& format, const std::vector<uint8_t>& samples) {
    std::string out = "RIFF";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    // The RIFF size leaves out its own 8 bytes of name and size: 46 + n bytes of file give 38 + n.
    put32(38 + static_cast<uint32_t>(samples.size()));
    out += "WAVEfmt ";
    // Has to equal the length of the format record appended next, or a reader would look for the
    // data chunk in the wrong place.
    put32(18);
    auto record = SerializePcmFormat(format);
    out.append(record.begin(), record.end());
    out += "data";
    put32(static_cast<uint32_t>(samples.size()));
    out.append(samples.begin(), samples.end());
    return out;
}

// Holds an engine wired to the simulated parts. The engine keeps using the other members, so it is
// declared last and is destroyed before them; the working folder comes first and outlasts every
// file opened in it.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<CAudioPlayRec>(loop, messages, devices, wav, encoder, "pelmo");
        ASSERT_TRUE(engine->Init(0));
    }

    // The engine goes first and the loop runs afterwards, so every test also checks that events
    // still pending do no harm once the engine is gone.
    void TearDown() override {
        engine.reset();
        loop.RunPending();
    }

    // Valid only while a device is open: the pointer is null again once the engine has let the
    // device go.
    SimulatedWaveDevice& Device() { return *devices.Device(); }

    // Starts a mono capture into test.wav and test.mp3.
    void StartRecording(int channelMode = 0) {
        ASSERT_TRUE(engine->StartCapture(channelMode));
        // The tests read this file back as "test.wav", so the mixed case also checks that the name
        // is lowered before the file is made.
        ASSERT_TRUE(engine->OpenOutput(0, "Test.WAV"));
        ASSERT_TRUE(engine->OpenOutput(0, "test.mp3"));
    }

    void Return(const std::vector<uint8_t>& bytes) {
        // Fills the next queued buffer and completes it; running the loop then lets the engine
        // write the bytes and queue the buffer again before the call returns.
        ASSERT_TRUE(Device().CompleteNext(bytes));
        loop.RunPending();
    }

    ScopedWorkingFolder m_dir;
    ManualMainLoop loop;
    RecordingMessageBox messages;
    SimulatedWaveSystem devices;
    WavFiles wav{messages, "pelmo"};
    RecordingEncoder encoder;
    std::unique_ptr<CAudioPlayRec> engine;
};

TEST_F(EngineTest, CaptureQueuesTheBufferSetAndWritesEveryBufferToBothOutputs) {
    StartRecording();
    EXPECT_EQ(engine->GetState(), State::Capturing);
    EXPECT_EQ(engine->BufferCount(), 5);
    EXPECT_EQ(engine->QueuedCount(), 5);
    EXPECT_EQ(Device().QueuedCount(), 5u);
    EXPECT_TRUE(Device().IsStarted());
    EXPECT_EQ(Device().Format().avgBytesPerSec, 44100u);
    EXPECT_EQ(encoder.slots[0].name, "test.mp3");
    // The staging area has room for the whole buffer set: 5 * 4096 = 20480 bytes.
    EXPECT_EQ(encoder.slots[0].stagingCapacity, 5u * 4096);

    const auto first = Pattern(4096, 1), second = Pattern(4096, 2);
    Return(first);
    Return(second);
    // Each returned buffer goes straight back to the device.
    EXPECT_EQ(Device().QueuedCount(), 5u);
    EXPECT_EQ(engine->QueuedCount(), 5);
    EXPECT_EQ(AsString(encoder.slots[0].fed), AsString(first) + AsString(second));
    EXPECT_TRUE(messages.Texts().empty());
}

// The stop resets the device: every queued buffer comes back at once with
// what it holds, and the outputs get each sample captured before the stop,
// the part-filled buffer and one handed back before the stop but handled
// after it included, and none after it.
TEST_F(EngineTest, TheStopHandsEveryBufferBackAtOnceAndKeepsEachSampleCapturedBeforeIt) {
    StartRecording();
    const auto first = Pattern(4096, 3), second = Pattern(4096, 4), partial = Pattern(1000, 5);
    Return(first);
    ASSERT_TRUE(Device().CompleteNext(second)); // its event is still on its way
    // Puts 1000 bytes into the next buffer without completing it, as when a stop comes in
    // mid-buffer.
    ASSERT_TRUE(Device().FillNext(partial));

    engine->Stop();
    // The device has let go of its buffers, but their events wait in the loop. Until they are
    // handled the engine is Stopping and the files are not whole.
    EXPECT_EQ(engine->GetState(), State::Stopping);
    EXPECT_EQ(devices.CountOf("Reset"), 1);
    EXPECT_EQ(Device().QueuedCount(), 0u);
    EXPECT_FALSE(engine->RecordingFilesComplete());
    EXPECT_FALSE(Device().FillNext(Pattern(4096, 50))); // nothing left to record into

    loop.RunPending();
    EXPECT_EQ(engine->GetState(), State::Ready);
    EXPECT_EQ(devices.Device(), nullptr);
    EXPECT_EQ(engine->QueuedCount(), 0);

    // 4096 + 4096 + 1000 = 9192 bytes, so the file has 9238. The size at offset 4 must read 9230
    // and the one at offset 42 must read 9192, which shows that the header was brought up to date
    // at the end.
    const std::string kept = AsString(first) + AsString(second) + AsString(partial);
    const std::string file = ReadWholeFile("test.wav");
    ASSERT_EQ(file.size(), 46u + kept.size());
    EXPECT_EQ(Le32(file, 4), 38u + kept.size());
    EXPECT_EQ(Le32(file, 42), kept.size());
    EXPECT_EQ(DataOf(file), kept);
    EXPECT_EQ(AsString(encoder.slots[0].fed), kept);
    // The stream is finished before the library goes.
    EXPECT_EQ(encoder.log.back(), "Unbind");
    EXPECT_EQ(encoder.log[encoder.log.size() - 2], "Finish 0");
    EXPECT_TRUE(messages.Texts().empty());
}

// What an upload asked for meanwhile must wait for: the files are whole only
// once the last buffer (or the timer, or the engine's end) completed them.
TEST_F(EngineTest, RecordingFilesAreCompleteOnlyOnceTheStopHasCompletedThem) {
    std::vector<size_t> wavSizesWhenComplete;
    // The last notification comes from inside engine.reset(), when the unique_ptr is already null.
    // The listener therefore needs this plain pointer, which stays usable while the destructor
    // runs.
    CAudioPlayRec* recorder = engine.get();
    engine->SetRecordingCompleteListener([&] {
        EXPECT_TRUE(recorder->RecordingFilesComplete());
        // Reads the file during the call itself, so the sizes prove that it was whole when the
        // listener was told, not merely some time later.
        wavSizesWhenComplete.push_back(ReadWholeFile("test.wav").size());
    });
    // With nothing recorded yet there is nothing to wait for, so an upload is not held up.
    EXPECT_TRUE(engine->RecordingFilesComplete());

    // The last buffer handed back completes them.
    StartRecording();
    EXPECT_FALSE(engine->RecordingFilesComplete());
    Return(Pattern(4096, 1));
    engine->Stop();
    EXPECT_FALSE(engine->RecordingFilesComplete());
    EXPECT_TRUE(wavSizesWhenComplete.empty());
    loop.RunPending();
    EXPECT_TRUE(engine->RecordingFilesComplete());
    EXPECT_EQ(wavSizesWhenComplete, std::vector<size_t>{46u + 4096});

    // The stop timer completes them.
    StartRecording();
    Return(Pattern(4096, 2));
    Return(Pattern(4096, 3));
    // The withheld buffer is not returned by the stop's reset, so the engine stays in Stopping
    // until its one-second timer ends the wait.
    ASSERT_TRUE(Device().WithholdNext());
    engine->Stop();
    loop.RunPending();
    loop.Advance(999ms);
    EXPECT_FALSE(engine->RecordingFilesComplete());
    loop.Advance(1ms);
    EXPECT_TRUE(engine->RecordingFilesComplete());
    EXPECT_EQ(wavSizesWhenComplete, (std::vector<size_t>{46u + 4096, 46u + 2 * 4096}));

    // The engine's end completes them.
    StartRecording();
    Return(Pattern(4096, 4));
    // Ends the engine in mid-capture. The loop is not run before the checks, so the destructor
    // itself must finish the files and tell the listener.
    engine.reset();
    EXPECT_EQ(wavSizesWhenComplete.size(), 3u);
    EXPECT_EQ(wavSizesWhenComplete.back(), 46u + 4096);
}

TEST_F(EngineTest, AWithheldBufferIsFinishedByTheTimerOneSecondAfterStop) {
    StartRecording();
    Return(Pattern(4096, 4));
    ASSERT_TRUE(Device().WithholdNext());
    engine->Stop();
    loop.RunPending();

    loop.Advance(999ms);
    EXPECT_EQ(engine->GetState(), State::Stopping);
    EXPECT_FALSE(Device().IsClosed());

    loop.Advance(1ms);
    EXPECT_EQ(engine->GetState(), State::Ready);
    // One reset from Stop and a second from the timer, which tries again to get the withheld
    // buffer back before the device is closed.
    EXPECT_EQ(devices.CountOf("Reset"), 2);
    const std::string file = ReadWholeFile("test.wav");
    EXPECT_EQ(file.size(), 46u + 4096);
    EXPECT_EQ(Le32(file, 42), 4096u);
    // The withheld buffer came back from the reset after the device was let go.
    EXPECT_TRUE(messages.Texts().empty());
}

// The first stop would time out at 1000 ms. The second recording starts at 500 ms and the clock
// then goes to 1100 ms, so a timer left over from the first stop would end the wrong recording.
TEST_F(EngineTest, AStopTimerNeverFinishesTheNextRecording) {
    StartRecording();
    engine->Stop();
    loop.RunPending();
    ASSERT_EQ(engine->GetState(), State::Ready);

    loop.Advance(500ms);
    StartRecording();
    loop.Advance(600ms);
    EXPECT_EQ(engine->GetState(), State::Capturing);
}

TEST_F(EngineTest, StartCaptureWhileCapturingChangesNothingAndOutsideReadyFails) {
    StartRecording();
    // Asks for another channel mode, yet succeeds without effect: the running capture keeps its
    // one channel and no second device is opened.
    EXPECT_TRUE(engine->StartCapture(1));
    EXPECT_EQ(engine->Format().channels, 1);
    EXPECT_EQ(devices.CountOf("OpenCapture"), 1);
    EXPECT_TRUE(messages.Texts().empty());

    // The loop is not run after the stop, so the engine is still Stopping and both starts are
    // refused, each with its own message.
    engine->Stop();
    EXPECT_FALSE(engine->StartCapture(0));
    EXPECT_FALSE(engine->StartPlayback());
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{"Class status error", "Class status error"}));
    EXPECT_EQ(engine->GetState(), State::Stopping);
}

TEST_F(EngineTest, StartCaptureWhilePlayingFails) {
    PcmFormat format = CAudioPlayRec::CaptureFormat(0);
    WriteWholeFile("test.wav", MakeWav(format, Pattern(30000, 1)));
    ASSERT_TRUE(engine->StartPlayback());
    EXPECT_FALSE(engine->StartCapture(0));
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Class status error"});
    EXPECT_EQ(engine->GetState(), State::Playing);
}

TEST_F(EngineTest, StopOutsideCaptureAndPlaybackDoesNothing) {
    engine->Stop();
    EXPECT_EQ(engine->GetState(), State::Ready);
    EXPECT_TRUE(devices.Calls().empty());
    loop.Advance(2000ms);
    EXPECT_EQ(engine->GetState(), State::Ready);
}

TEST_F(EngineTest, AShortWavWriteStopsTheCaptureAndKeepsTheBufferBack) {
    // The real files, with the second sample write coming up short.
    struct ShortWav final : IWavFiles {
        // Passes every call on to the real files and steps in only to shorten one sample write.
        explicit ShortWav(IWavFiles& real) : files(real) {}
        bool CreateWavOutput(int slot, const std::string& name, const PcmFormat& format,
                             int mode) override {
            return files.CreateWavOutput(slot, name, format, mode);
        }
        bool HasWavFile(int slot) const override { return files.HasWavFile(slot); }
        size_t WriteWavData(int slot, const void* data, size_t count) override {
            // The second write hands on half the bytes, 2048 of 4096, and returns what was
            // written. The engine can notice the failure only by comparing that result with the
            // count it asked for.
            return files.WriteWavData(slot, data, ++writes == 2 ? count / 2 : count);
        }
        void CloseWavOutput(int slot) override { files.CloseWavOutput(slot); }
        bool OpenWavInput(PcmFormat& format,
                          const std::function<void(const PcmFormat&)>& formatRead) override {
            return files.OpenWavInput(format, formatRead);
        }
        long ReadWavData(void* buffer, size_t max) override {
            return files.ReadWavData(buffer, max);
        }
        void CloseWavInput() override { files.CloseWavInput(); }
        IWavFiles& files;
        int writes = 0;
    };
    ShortWav shortWav{wav};
    // Replaces the engine made by SetUp, since the file object is fixed when an engine is
    // constructed; the new one needs its own Init.
    engine = std::make_unique<CAudioPlayRec>(loop, messages, devices, shortWav, encoder, "pelmo");
    ASSERT_TRUE(engine->Init(0));
    StartRecording();
    Return(Pattern(4096, 1));
    Return(Pattern(4096, 2));

    // The stop's reset hands the other four back, and they stay out of the
    // files.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Write file failed"});
    EXPECT_EQ(engine->GetState(), State::Ready);
    EXPECT_EQ(devices.Device(), nullptr);
    // Still two: the buffers returned by the reset after the failure were not written.
    EXPECT_EQ(shortWav.writes, 2);
    // `shortWav` ends with this test body, before TearDown runs. The engine refers to it and so
    // has to go first.
    engine.reset();
}

TEST_F(EngineTest, ChannelModeTwoRoutesLeftToSlotZeroAndRightToSlotOne) {
    ASSERT_TRUE(engine->StartCapture(2));
    EXPECT_EQ(engine->BufferCount(), 6);
    EXPECT_EQ(Device().Format().channels, 2);
    ASSERT_TRUE(engine->OpenOutput(0, "test_left.wav"));
    ASSERT_TRUE(engine->OpenOutput(1, "test_right.wav"));
    ASSERT_TRUE(engine->OpenOutput(1, "test_right.mp3"));

    std::vector<uint8_t> frames(4096);
    std::string left, right;
    // A stereo frame is 4 bytes, left sample then right, low byte first. The frame at 4 holds 1,
    // 1, 254, 2: the high byte is 1 on the left and 2 on the right, so a sample sent to the wrong
    // side is noticed.
    for (size_t at = 0; at < frames.size(); at += 4) {
        const uint8_t l = static_cast<uint8_t>(at / 4), r = static_cast<uint8_t>(255 - at / 4);
        frames[at] = l, frames[at + 1] = 1, frames[at + 2] = r, frames[at + 3] = 2;
        left += {static_cast<char>(l), 1};
        right += {static_cast<char>(r), 2};
    }
    Return(frames);
    engine->Stop();
    loop.RunPending();
    ASSERT_EQ(engine->GetState(), State::Ready);

    for (const char* name : {"test_left.wav", "test_right.wav"}) {
        const std::string file = ReadWholeFile(name);
        // 4096 bytes are 1024 stereo frames, which leaves 1024 samples of 2 bytes for each side.
        // The headers must describe mono, not the stereo format of the device: 1 channel at offset
        // 22, a block of 2 bytes at 32 and 44100 bytes a second at 28.
        ASSERT_EQ(file.size(), 46u + 2048) << name;
        EXPECT_EQ(Le16(file, 22), 1) << name;
        EXPECT_EQ(Le16(file, 32), 2) << name;
        EXPECT_EQ(Le32(file, 28), 44100u) << name;
    }
    EXPECT_EQ(DataOf(ReadWholeFile("test_left.wav")), left);
    EXPECT_EQ(DataOf(ReadWholeFile("test_right.wav")), right);
    EXPECT_EQ(AsString(encoder.slots[1].fed), right);
    // Slot 0 was given a WAV output alone, so its encoder must get nothing.
    EXPECT_TRUE(encoder.slots[0].fed.empty());
}

TEST_F(EngineTest, AFailedMp3OutputLeavesTheWavOutputRunning) {
    // The failure is returned by OpenOutput for the MP3 name alone; the WAV output opened before
    // it goes on to take the whole buffer.
    encoder.bindFails = true;
    ASSERT_TRUE(engine->StartCapture(0));
    ASSERT_TRUE(engine->OpenOutput(0, "test.wav"));
    EXPECT_FALSE(engine->OpenOutput(0, "test.mp3"));
    Return(Pattern(4096, 5));
    EXPECT_EQ(engine->GetState(), State::Capturing);
    engine->Stop();
    loop.RunPending();
    EXPECT_EQ(ReadWholeFile("test.wav").size(), 46u + 4096);
}

// The name has ".mp3" in the middle but ends in ".wav", so it must make a WAV file and leave the
// encoder closed.
TEST_F(EngineTest, OnlyANameEndingInMp3MakesAnMp3Output) {
    ASSERT_TRUE(engine->StartCapture(0));
    EXPECT_TRUE(engine->OpenOutput(0, "a.mp3.wav"));
    EXPECT_TRUE(std::filesystem::exists("a.mp3.wav"));
    EXPECT_FALSE(encoder.slots[0].open);
}

TEST_F(EngineTest, DestroyingTheEngineWhileCapturingCompletesTheOutputs) {
    StartRecording();
    Return(Pattern(4096, 6));
    engine.reset();
    // Read before the loop runs again: the header sizes must already be right when the destructor
    // returns.
    const std::string file = ReadWholeFile("test.wav");
    EXPECT_EQ(file.size(), 46u + 4096);
    EXPECT_EQ(Le32(file, 42), 4096u);
    EXPECT_EQ(encoder.log.back(), "Unbind");
    loop.RunPending(); // late device events find no engine
}

TEST_F(EngineTest, DeviceErrorsAreShownWithTheirCodeTextAndOperation) {
    // The code appears twice in the message, in hexadecimal after "WAVEIN:" and in decimal in the
    // device's text: 0x13 is 19.
    devices.Fail("OpenCapture", 0x13);
    EXPECT_FALSE(engine->StartCapture(0));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"WAVEIN:13:capture error 19 waveInOpen()"});
    EXPECT_EQ(engine->BufferCount(), 0);
    EXPECT_EQ(engine->GetState(), State::Ready);

    messages.Clear();
    devices.ClearFailures();
    // Lets three calls through and fails the rest. Of five buffers three are queued and two are
    // reported, and the capture still starts with those three.
    devices.Fail("AddBuffer", 5, 3);
    ASSERT_TRUE(engine->StartCapture(0));
    EXPECT_EQ(engine->QueuedCount(), 3);
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{"WAVEIN:5:capture error 5 waveInAddBuffer() failed",
                                        "WAVEIN:5:capture error 5 waveInAddBuffer() failed"}));
}

// Each failing device call is shown with its code, the direction's text and
// the operation, and the engine ends in the state each failure leads to.
TEST_F(EngineTest, EveryFailingDeviceCallIsReportedWithItsOperation) {
    // One row for each device call made to fail. `after` is the state expected once the failure
    // has been handled, and `playback` chooses which direction is started.
    struct Case {
        const char* operation;
        WaveResult code;
        bool playback;
        std::string message;
        State after;
    };
    const Case cases[] = {
        {"Prepare", 3, false, "WAVEIN:3:capture error 3 AddInputBufferToQueue Failed",
         State::Ready},
        {"Reset", 4, false, "WAVEIN:4:capture error 4 waveInReset() failed", State::Ready},
        {"Close", 0x1f, false, "WAVEIN:1f:capture error 31 waveInClose() failed", State::Ready},
        {"OpenPlayback", 0x20, true, "WAVEIN:20:playback error 32 waveOutOpen() failed",
         State::Ready},
        {"AddBuffer", 7, true, "WAVEIN:7:playback error 7 waveOutWrite() failed", State::Ready},
        {"Unprepare", 9, true, "WAVEIN:9:playback error 9 waveOutUnprepareHeader() failed",
         State::Playing},
    };
    // 50000 bytes are more than the five buffers of 4096 hold, so playback still has data to queue
    // when the first buffer comes back.
    WriteWholeFile("test.wav", MakeWav(CAudioPlayRec::CaptureFormat(0), Pattern(50000, 1)));
    for (const Case& c : cases) {
        messages.Clear();
        devices.ClearFailures();
        devices.Fail(c.operation, c.code);
        if (c.playback) {
            engine->StartPlayback();
            // A failure may already have closed the device, hence the null check. Completing one
            // buffer is what leads the engine to unprepare it, which the last row needs.
            if (devices.Device() && devices.Device()->CompleteNext())
                loop.RunPending();
        } else {
            engine->StartCapture(0);
            engine->Stop();
            // When the reset fails, its buffers do not come back; the full second lets the stop
            // timer finish the capture.
            loop.Advance(1000ms);
        }
        loop.RunPending();
        ASSERT_FALSE(messages.Texts().empty()) << c.operation;
        // Compares the first message alone, as one failing call can be reported again for later
        // buffers.
        EXPECT_EQ(messages.Texts().front(), c.message) << c.operation;
        EXPECT_EQ(engine->GetState(), c.after) << c.operation;
        // Leave the engine ready for the next case.
        devices.ClearFailures();
        engine->Stop();
        loop.Advance(1000ms);
        // Returns what is still queued until the device is gone or has no buffer left. The limit
        // of 20 keeps a faulty engine from hanging the test.
        for (int guard = 0; guard < 20 && devices.Device() && devices.Device()->CompleteNext();
             ++guard)
            loop.RunPending();
        loop.RunPending();
        ASSERT_EQ(engine->GetState(), State::Ready) << c.operation;
    }
}

TEST_F(EngineTest, ACaptureThatCannotStartLetsTheDeviceGo) {
    // Start comes after the device is open, so its failure has to undo the open as well: no device
    // and no buffers may remain.
    devices.Fail("Start", 0x20);
    EXPECT_FALSE(engine->StartCapture(0));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"WAVEIN:20:capture error 32 waveInStart() failed"});
    EXPECT_EQ(devices.Device(), nullptr);
    EXPECT_EQ(engine->BufferCount(), 0);
    // Clears events left from the failed attempt, so the second start is tried on a settled
    // engine.
    loop.RunPending();
    devices.ClearFailures();
    EXPECT_TRUE(engine->StartCapture(0));
}

TEST_F(EngineTest, InitRejectsAnIndexBeyondEitherDeviceList) {
    // With a single playback device the only valid index is 0, so Init(1) is refused.
    devices.playbackDevices = 1;
    CAudioPlayRec other(loop, messages, devices, wav, encoder, "pelmo");
    EXPECT_FALSE(other.Init(1));
    EXPECT_FALSE(other.Init(0, -1, -1));
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{"Error audio device", "Create window failed"}));
    EXPECT_EQ(other.GetState(), State::Uninitialised);
    // The same object can be initialised after failed attempts: they left it Uninitialised and not
    // half set up.
    EXPECT_TRUE(other.Init(kDefaultWaveDevice));
    EXPECT_EQ(other.Caption(), "Simulated microphone");
    EXPECT_EQ(other.BufferSize(), 4096u);
}

class PlaybackTest : public EngineTest {
protected:
    // Returns every queued buffer in turn until none is left.
    void PlayToTheEnd() {
        // Running the loop after each buffer lets the engine refill and queue it, so the file is
        // played through. It ends when the engine has closed the device or nothing is queued; 1000
        // rounds are the limit for an engine that does not stop.
        for (int guard = 0; guard < 1000 && devices.Device() && Device().CompleteNext(); ++guard)
            loop.RunPending();
    }
};

TEST_F(PlaybackTest, AFileShorterThanTheBufferSetQueuesTheRestEmptyAndEndsWhenAllCameBack) {
    PcmFormat format = CAudioPlayRec::CaptureFormat(1); // stereo: 6 buffers
    const auto samples = Pattern(4096 + 2048, 8);
    WriteWholeFile("test.wav", MakeWav(format, samples));
    ASSERT_TRUE(engine->StartPlayback());
    EXPECT_EQ(engine->GetState(), State::Playing);
    EXPECT_EQ(engine->BufferCount(), 6);
    // 6144 bytes fill one buffer and half of the next. The other four are queued with length 0, so
    // all six come back and the engine can tell the end by counting them.
    EXPECT_EQ(devices.writtenLengths, (std::vector<uint32_t>{4096, 2048, 0, 0, 0, 0}));
    EXPECT_EQ(AsString(devices.played), AsString(samples));

    PlayToTheEnd();
    EXPECT_EQ(engine->GetState(), State::Ready);
    EXPECT_EQ(devices.Device(), nullptr);
    EXPECT_TRUE(messages.Texts().empty());
    // The input file was closed: the next playback opens it again.
    EXPECT_TRUE(engine->StartPlayback());
}

TEST_F(PlaybackTest, TheEndOfTheFilePlaysOutTheQueuedBuffersWithoutAReset) {
    PcmFormat format = CAudioPlayRec::CaptureFormat(0);
    // 82020 bytes need 21 buffers, the last with only 100 bytes, so the set of five is used
    // several times over.
    const auto samples = Pattern(20 * 4096 + 100, 9);
    WriteWholeFile("test.wav", MakeWav(format, samples));
    ASSERT_TRUE(engine->StartPlayback());
    PlayToTheEnd();
    EXPECT_EQ(engine->GetState(), State::Ready);
    // A reset would drop the sound still queued, so the natural end of the file must do without
    // one.
    EXPECT_EQ(devices.CountOf("Reset"), 0);
    EXPECT_EQ(AsString(devices.played), AsString(samples));
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(PlaybackTest, StopDuringPlaybackResetsAndFinishes) {
    PcmFormat format = CAudioPlayRec::CaptureFormat(0);
    WriteWholeFile("test.wav", MakeWav(format, Pattern(20 * 4096, 9)));
    ASSERT_TRUE(engine->StartPlayback());
    ASSERT_TRUE(Device().CompleteNext());
    loop.RunPending();
    engine->Stop();
    // The reset is made within Stop itself, but the engine reaches Ready only after the loop has
    // handled the returned buffers.
    EXPECT_EQ(devices.CountOf("Reset"), 1);
    loop.RunPending();
    EXPECT_EQ(engine->GetState(), State::Ready);
    EXPECT_EQ(devices.CountOf("Pause"), 1);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(PlaybackTest, AnEmptyDataChunkFailsAndLeavesNothingOpen) {
    // The header is valid but holds no samples, so the failure shows up at the first read, after
    // the format has been accepted.
    WriteWholeFile("test.wav", MakeWav(CAudioPlayRec::CaptureFormat(0), {}));
    EXPECT_FALSE(engine->StartPlayback());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Read sound data from file failed"});
    EXPECT_EQ(devices.Device(), nullptr);
    loop.RunPending();
    EXPECT_EQ(engine->GetState(), State::Ready);

    // Neither a later playback nor the next recording finds the file still open.
    WriteWholeFile("test.wav", MakeWav(CAudioPlayRec::CaptureFormat(0), Pattern(100, 1)));
    EXPECT_TRUE(engine->StartPlayback());
}

TEST_F(PlaybackTest, ThePlaybackFormatComesFromTheFile) {
    PcmFormat format;
    format.channels = 2;
    format.samplesPerSec = 44100;
    // The fields have to agree: 2 channels of 2 bytes make a block of 4, and 44100 * 4 = 176400
    // bytes a second.
    format.blockAlign = 4;
    format.avgBytesPerSec = 176400;
    WriteWholeFile("test.wav", MakeWav(format, Pattern(1000, 1)));
    ASSERT_TRUE(engine->StartPlayback());
    EXPECT_EQ(engine->BufferCount(), 8);
    EXPECT_EQ(Device().Format(), format);
}

TEST(BufferCountTest, FollowsTheFormula) {
    struct Case {
        uint32_t rate;
        uint16_t bits, channels, expected;
    } cases[] = {{22050, 16, 1, 5},
                 {22050, 16, 2, 6},
                 {44100, 16, 2, 8},
                 {8000, 8, 1, 2},
                 // corrupt formats stay within bounds
                 {0, 0, 0, 1},
                 {4000000000u, 16, 2, 64}};
    for (const Case& c : cases) {
        // The byte rate is left at its default, so the count has to follow from the rate, bits and
        // channels set here. The last row's product does not fit in 32 bits and must still end at
        // 64, while the all-zero format gives 1 and not an empty set.
        PcmFormat format;
        format.samplesPerSec = c.rate;
        format.bitsPerSample = c.bits;
        format.channels = c.channels;
        EXPECT_EQ(CAudioPlayRec::BufferCountFor(format), c.expected) << c.rate;
    }
}

} // namespace
} // namespace pelmo

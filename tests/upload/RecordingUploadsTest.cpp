#include "client/upload/RecordingUploads.h"

#include "client/audio/CAudioPlayRec.h"
#include "client/audio/EncoderBinding.h"
#include "client/audio/WavFiles.h"
#include "client/upload/Outbox.h"
#include "client/upload/UploadQueue.h"
#include "tests/audio/SimulatedWaveSystem.h"
#include "tests/support/ManualMainLoop.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/upload/UploadReceiver.h"
#include "tests/upload/UploadTestSupport.h"
#include "tests/upload/UploadWindow.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// A tone, so that the encoder has something to say.
std::vector<uint8_t> Tone(size_t bytes, double hertz) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto sample = static_cast<int16_t>(
            8000 * std::sin(2 * M_PI * hertz * static_cast<double>(i / 2) / 22050));
        out[i] = static_cast<uint8_t>(sample & 0xff);
        out[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xff);
    }
    return out;
}

// The file part's content of a received upload.
std::string RecordingIn(const UploadReceiver::Request& request) {
    const std::string marker = "Content-Type: application/octet-stream\r\n\r\n";
    const size_t start = request.body.find(marker);
    if (start == std::string::npos)
        return "(no file part)";
    const size_t from = start + marker.size();
    const size_t end = request.body.size() - kExpectedTrailer.size() - 2;
    return request.body.substr(from, end - from);
}

// The client's side of the recording: the engine on simulated devices with
// the real WAV and MP3 outputs, RecUpload and RecStop wired as the main
// window wires them.
class RecordingUploadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Init(0));
        engine.SetRecordingCompleteListener([this] { uploads.OnRecordingComplete(); });
    }

    void TearDown() override { engine.SetRecordingCompleteListener(nullptr); }

    // RecUpload.
    void RecUpload(const std::string& uid) {
        uploads.Request({uid, "t", "0", &window.target},
                        RecordingFilesFrom(engine.RecordingFilesComplete(),
                                           engine.GetState() == CAudioPlayRec::State::Capturing));
    }

    void RecStart() {
        ASSERT_TRUE(engine.StartCapture(0));
        ASSERT_TRUE(engine.OpenOutput(0, "test.wav"));
        ASSERT_TRUE(engine.OpenOutput(0, "test.mp3"));
    }

    void Return(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(devices.Device()->CompleteNext(bytes));
        engineLoop.RunPending();
    }

    // Some recorded buffers.
    void Record(int buffers, double hertz) {
        RecStart();
        for (int i = 0; i < buffers; ++i)
            Return(Tone(4096, hertz));
    }

    // The stop's reset has handed the queued buffers back: their events
    // complete the files.
    void ReturnTheRest() { engineLoop.RunPending(); }

    ScopedWorkingFolder working;
    TempDir data;
    UploadReceiver receiver;
    ManualMainLoop engineLoop;
    RecordingMessageBox messages;
    SimulatedWaveSystem devices;
    WavFiles wav{messages, "pelmo"};
    EncoderBinding encoder{messages, "pelmo"};
    CAudioPlayRec engine{engineLoop, messages, devices, wav, encoder, "pelmo"};
    UploadWindow window;
    UploadQueue queue{receiver.HostSetting(),
                      std::make_shared<Outbox>(data / "outbox", data / "log")};
    RecordingUploads uploads{queue, data / "recording/test.mp3", "test.mp3", data / "log"};
};

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(RecordingUploadsTest, AnUploadAskedForWhileStoppingSendsTheCompletedFile) {
    Record(8, 440);
    engine.Stop();
    RecUpload("submit");
    // Nothing goes out while the files are still open.
    EXPECT_EQ(uploads.Deferred(), 1u);
    EXPECT_FALSE(window.loop.WaitForPost(300ms));
    EXPECT_EQ(receiver.Received(), 0);

    ReturnTheRest();
    ASSERT_TRUE(engine.RecordingFilesComplete());
    EXPECT_EQ(uploads.Deferred(), 0u);
    ASSERT_TRUE(window.WaitForFinished());
    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    const std::string finished = ReadWholeFile("test.mp3");
    EXPECT_GT(finished.size(), 1000u);
    EXPECT_TRUE(RecordingIn(*request) == finished);
    EXPECT_NE(request->body.find(ExpectedTextPart("uid", "submit")), std::string::npos);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(RecordingUploadsTest, AnUploadAskedForDuringANewRecordingSendsTheLastWholeOne) {
    Record(6, 440);
    engine.Stop();
    ReturnTheRest();
    const std::string first = ReadWholeFile("test.mp3");
    ASSERT_GT(first.size(), 1000u);

    Record(3, 880); // test.mp3 now holds the start of the second
    RecUpload("during");
    ASSERT_TRUE(window.WaitForFinished());
    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    EXPECT_TRUE(RecordingIn(*request) == first);

    // Once idle, test.mp3 itself is the last whole recording.
    engine.Stop();
    ReturnTheRest();
    const std::string second = ReadWholeFile("test.mp3");
    EXPECT_FALSE(second == first);
    RecUpload("after");
    ASSERT_TRUE(window.WaitForFinished());
    request = receiver.WaitForRequest(2);
    ASSERT_TRUE(request);
    EXPECT_TRUE(RecordingIn(*request) == second);
    EXPECT_EQ(window.finished.size(), 2u);
}

// test.mp3 in the working folder and the kept recording may come from an
// earlier run, perhaps another pupil's: until this run has recorded, an
// upload posts uid and tid without a file part, and the movie hears that it
// ended.
TEST_F(RecordingUploadsTest, BeforeTheFirstRecordingOfTheRunTheIdsGoWithoutAFile) {
    std::filesystem::create_directories(data / "recording");
    WriteWholeFile(data / "recording/test.mp3", "an earlier run's recording");
    WriteWholeFile("test.mp3", "an earlier run's recording");
    RecordingUploads nextRun(queue, data / "recording/test.mp3", "test.mp3", data / "log");
    nextRun.Request({"before", "t", "0", &window.target}, RecordingFiles::Complete);
    ASSERT_TRUE(window.WaitForFinished());
    Record(3, 440);
    nextRun.Request({"during", "t", "0", &window.target}, RecordingFiles::Rewriting);
    ASSERT_TRUE(window.WaitForFinished());
    const std::string log = ReadWholeFile(data / "log/RunLog.log");
    int n = 1;
    for (const char* uid : {"before", "during"}) {
        SCOPED_TRACE(uid);
        auto request = receiver.WaitForRequest(n++);
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->body ==
                    ExpectedTextPart("uid", uid) + ExpectedTextPart("tid", "t") + kExpectedTrailer);
        EXPECT_NE(log.find("Upload asked for before any recording of this run, sent without a "
                           "recording: " +
                           DescribeUpload(uid, "t") + ".\t[RecUpload]\t[0]\n"),
                  std::string::npos)
            << log;
    }
    engine.Stop();
    ReturnTheRest();
}

// A capture whose MP3 could not be made leaves the earlier run's test.mp3:
// that is still not this run's recording.
TEST_F(RecordingUploadsTest, ACaptureWithoutItsMp3DoesNotMakeAnEarlierFileThisRuns) {
    WriteWholeFile("test.mp3", "an earlier run's recording");
    RecordingUploads nextRun(queue, data / "recording/test.mp3", "test.mp3", data / "log");
    engine.SetRecordingCompleteListener([&] { nextRun.OnRecordingComplete(); });
    ASSERT_TRUE(engine.StartCapture(0));
    ASSERT_TRUE(engine.OpenOutput(0, "test.wav"));
    for (int i = 0; i < 3; ++i)
        Return(Tone(4096, 440));
    engine.Stop();
    nextRun.Request({"stopping", "t", "0", &window.target}, RecordingFiles::Finishing);
    ReturnTheRest();
    ASSERT_TRUE(engine.RecordingFilesComplete());
    nextRun.Request({"after", "t", "0", &window.target}, RecordingFiles::Complete);
    while (window.finished.size() < 2 && window.WaitForFinished()) {
    }
    EXPECT_EQ(window.finished.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        auto request = receiver.WaitForRequest(n);
        ASSERT_TRUE(request);
        EXPECT_EQ(RecordingIn(*request), "(no file part)");
    }
    EXPECT_FALSE(std::filesystem::exists(data / "recording/test.mp3"));
}

// The pupil's voice and identifiers are for the pupil alone.
TEST_F(RecordingUploadsTest, RecordingsUploadsAndTheRunLogAreTheUsersAlone) {
    RecUpload("too early"); // a run-log line
    ASSERT_TRUE(window.WaitForFinished());
    Record(3, 440);
    engine.Stop();
    ReturnTheRest();
    RecUpload("pupil");
    ASSERT_TRUE(window.WaitForFinished());
    ASSERT_TRUE(receiver.WaitForRequest(1));
    const struct {
        std::filesystem::path path;
        mode_t mode;
    } expected[] = {
        {"test.wav", 0600},
        {"test.mp3", 0600},
        {data / "recording", 0700},
        {data / "recording/test.mp3", 0600},
        {data / "outbox", 0700},
        {data / "log", 0700},
        {data / "log/RunLog.log", 0600},
    };
    for (const auto& file : expected)
        EXPECT_EQ(ModeOf(file.path), file.mode) << file.path;
}

} // namespace
} // namespace pelmo

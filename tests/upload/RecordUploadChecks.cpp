// The upload of a real recording: the client's audio engine on the PulseAudio
// null-sink microphone, RecStop and RecUpload wired as the main window wires
// them, the real receiver. Not run on its own: scripts/record-upload.sh runs
// it inside its private sound server.

#include "client/audio/CAudioPlayRec.h"
#include "client/audio/EncoderBinding.h"
#include "client/audio/WavFiles.h"
#include "client/upload/MainLoopUploadNotifyTarget.h"
#include "client/upload/Outbox.h"
#include "client/upload/RecordingUploads.h"
#include "client/upload/UploadQueue.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "platform/alsa/AlsaWaveSystem.h"
#include "platform/glib/GLibMainLoop.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/upload/UploadReceiver.h"
#include "tests/upload/UploadTestSupport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>

namespace pelmo {
namespace {

// Samples an independent decoder gets out of an MP3 file.
long DecodedSamples(const std::string& path) {
    const std::string command = "ffmpeg -v error -i '" + path + "' -f s16le -ac 1 - | wc -c";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long bytes = -1;
    if (std::fscanf(pipe, "%ld", &bytes) != 1)
        bytes = -1;
    pclose(pipe);
    return bytes < 0 ? -1 : bytes / 2;
}

std::string RecordingIn(const UploadReceiver::Request& request) {
    const std::string marker = "Content-Type: application/octet-stream\r\n\r\n";
    const size_t start = request.body.find(marker);
    if (start == std::string::npos)
        return {};
    const size_t from = start + marker.size();
    return request.body.substr(from, request.body.size() - kExpectedTrailer.size() - 2 - from);
}

class RealMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Init(kDefaultWaveDevice));
        engine.SetRecordingCompleteListener([this] { uploads.OnRecordingComplete(); });
    }
    void TearDown() override { engine.SetRecordingCompleteListener(nullptr); }

    RecordingFiles Files() const {
        return RecordingFilesFrom(engine.RecordingFilesComplete(),
                                  engine.GetState() == CAudioPlayRec::State::Capturing);
    }

    void RecStart() {
        ASSERT_TRUE(engine.StartCapture(0));
        ASSERT_TRUE(engine.OpenOutput(0, "test.wav"));
        ASSERT_TRUE(engine.OpenOutput(0, "test.mp3"));
    }

    void RecUpload(const std::string& uid) { uploads.Request({uid, "t", "0", &window}, Files()); }

    // Runs the loop until `finishedWanted` UPOKs have come (or 30 s passed).
    void RunUntilFinished(int finishedWanted) {
        wanted = finishedWanted;
        loop.AddTimeout(30000, [this] {
            loop.Quit();
            return false;
        });
        loop.Run();
    }

    ScopedWorkingFolder working;
    TempDir data;
    UploadReceiver receiver;
    GLibMainLoop loop;
    UnattendedMessageBox messages{&std::cerr};
    AlsaWaveSystem devices;
    WavFiles wav{messages, "pelmo"};
    EncoderBinding encoder{messages, "pelmo"};
    CAudioPlayRec engine{loop, messages, devices, wav, encoder, "pelmo"};
    int finished = 0, wanted = 0;
    MainLoopUploadNotifyTarget window{loop, [this](unsigned long, long) {
                                          if (++finished >= wanted)
                                              loop.Quit();
                                      }};
    UploadQueue queue{receiver.HostSetting(),
                      std::make_shared<Outbox>(data / "outbox", data / "log")};
    RecordingUploads uploads{queue, data / "recording/test.mp3"};
};

TEST_F(RealMicrophone, RecStopThenRecUploadDeliversTheWholeRecording) {
    RecStart();
    loop.AddTimeout(2000, [this] {
        // A movie's submit button: RecStop, then RecUpload at once.
        engine.Stop();
        EXPECT_EQ(Files(), RecordingFiles::Finishing);
        RecUpload("submit");
        return false;
    });
    RunUntilFinished(1);
    ASSERT_EQ(finished, 1);
    ASSERT_TRUE(engine.RecordingFilesComplete());

    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    const std::string sent = RecordingIn(*request);
    WriteWholeFile(data / "received.mp3", sent);
    const long finishedSamples = DecodedSamples("test.mp3");
    const long wavSamples = static_cast<long>(ReadWholeFile("test.wav").size() - 46) / 2;
    std::cout << "sent " << sent.size() << " bytes; decoded "
              << DecodedSamples(data / "received.mp3") << " samples, the finished file "
              << finishedSamples << ", test.wav " << wavSamples << "\n";
    EXPECT_TRUE(sent == ReadWholeFile("test.mp3"));
    EXPECT_EQ(DecodedSamples(data / "received.mp3"), finishedSamples);
    // The files end at the stop, so the sound server's start-up and its own
    // latency come off the 2 s (1.45 to 1.6 s seen through PulseAudio).
    EXPECT_GT(finishedSamples, 22050);
    EXPECT_LE(std::labs(wavSamples - finishedSamples), 576);

    // A new recording runs: the upload sends the one just finished.
    const std::string first = ReadWholeFile("test.mp3");
    loop.AddTimeout(10, [this] {
        const bool ready = engine.GetState() == CAudioPlayRec::State::Ready;
        if (ready)
            loop.Quit();
        return !ready;
    });
    loop.Run();
    RecStart();
    EXPECT_EQ(Files(), RecordingFiles::Rewriting);
    RecUpload("during");
    RunUntilFinished(2);
    ASSERT_EQ(finished, 2);
    request = receiver.WaitForRequest(2);
    ASSERT_TRUE(request);
    EXPECT_TRUE(RecordingIn(*request) == first);
    engine.Stop();
}

} // namespace
} // namespace pelmo

// pelmo-record: runs the client's audio engine on the real sound devices, for
// integration tests and for checking a microphone: records into test.wav and
// test.mp3 in the current folder for a number of seconds, or plays test.wav.

#include "platform/alsa/AlsaMixerSystem.h"
#include "platform/alsa/AlsaWaveSystem.h"
#include "client/audio/CAudioPlayRec.h"
#include "client/audio/CVolumeInXXX.h"
#include "common/cmdline/CommandLine.h"
#include "client/audio/EncoderBinding.h"
#include "platform/glib/GLibMainLoop.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "client/audio/WavFiles.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

using namespace pelmo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCaption = "pelmo";
// Longest wait for the engine after the stop or the end of the playback.
constexpr unsigned kGraceMs = 10000;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool OpenOutputs(CAudioPlayRec& engine, long mode) {
    bool opened = true;
    for (const char* extension : {"wav", "mp3"}) {
        if (mode == 2) {
            opened &= engine.OpenOutput(0, std::string("test_left.") + extension);
            opened &= engine.OpenOutput(1, std::string("test_right.") + extension);
        } else {
            opened &= engine.OpenOutput(0, std::string("test.") + extension);
        }
    }
    return opened;
}

} // namespace

int main(int argc, char** argv) {
    const ProgramInfo info{
        "pelmo-record",
        "Record from the microphone into ./test.wav and ./test.mp3 with the client's audio "
        "engine, or play ./test.wav back.",
        {{"--seconds", "S", "record for S seconds (required unless --play)"},
         {"--device", "N", "the device number (default: the first with a recording volume)"},
         {"--mode", "M",
          "0 mono, 1 stereo, 2 stereo split into test_left.* and test_right.* (default 0)"},
         {"--play", "", "play ./test.wav instead and exit when it has been played"}},
        false};
    Settings settings = Settings::FromEnvironment();
    int exitCode = 0;
    auto commandLine = CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!commandLine)
        return exitCode;
    const bool play = commandLine->Has("--play");
    const auto secondsOption = commandLine->IntegerValue("--seconds", -1, 0, 86400);
    const auto deviceOption = commandLine->IntegerValue("--device", -1, -1, 0x7FFFFFFF);
    const auto modeOption = commandLine->IntegerValue("--mode", 0, 0, 2);
    if (!secondsOption)
        return CommandLine::ReportUsageError(info, "--seconds takes a number of seconds");
    if (!deviceOption)
        return CommandLine::ReportUsageError(info, "--device takes a device number");
    if (!modeOption)
        return CommandLine::ReportUsageError(info, "--mode takes 0, 1 or 2");
    const long seconds = *secondsOption, device = *deviceOption, mode = *modeOption;
    if (!play && seconds < 0)
        return CommandLine::ReportUsageError(info, "--seconds is required");

    GLibMainLoop loop;
    loop.QuitOnTerminationSignals();
    UnattendedMessageBox messages;
    AlsaWaveSystem devices;
    AlsaMixerSystem mixers(loop);
    WavFiles wavFiles(messages, kCaption);
    EncoderBinding encoder(messages, kCaption);

    const uint32_t deviceIndex =
        commandLine->Has("--device") ? static_cast<uint32_t>(device) : FindInputDevice(mixers);
    CAudioPlayRec engine(loop, messages, devices, wavFiles, encoder, kCaption);
    if (!engine.Init(deviceIndex))
        return 1;
    std::cerr << "pelmo-record: device " << static_cast<int32_t>(deviceIndex) << " ("
              << engine.Caption() << ")\n";

    Clock::time_point stoppedAt;
    bool stopped = false;
    engine.SetStateListener([&](CAudioPlayRec::State state) {
        if (state != CAudioPlayRec::State::Ready)
            return;
        if (play)
            std::cout << "played in " << MillisecondsSince(stoppedAt) << " ms" << std::endl;
        else if (stopped)
            std::cout << "finished " << MillisecondsSince(stoppedAt) << " ms after stop"
                      << std::endl;
        loop.Quit();
    });

    bool outputsOpened = true;
    unsigned waitMs = kGraceMs;
    if (play) {
        stoppedAt = Clock::now();
        if (!engine.StartPlayback())
            return 1;
        // The playback ends by itself: wait for the file's length and the grace.
        std::error_code ignored;
        const uintmax_t bytes = std::filesystem::file_size("test.wav", ignored);
        const uint32_t rate = engine.Format().avgBytesPerSec;
        if (rate && bytes != static_cast<uintmax_t>(-1))
            waitMs += static_cast<unsigned>(std::min<uintmax_t>(bytes * 1000 / rate, 86400000u));
    } else {
        if (!engine.StartCapture(static_cast<int>(mode)))
            return 1;
        outputsOpened = OpenOutputs(engine, mode);
        loop.AddTimeout(static_cast<unsigned>(seconds * 1000), [&] {
            stopped = true;
            stoppedAt = Clock::now();
            engine.Stop();
            return false;
        });
        waitMs += static_cast<unsigned>(seconds * 1000);
    }
    bool timedOut = false;
    loop.AddTimeout(waitMs, [&] {
        timedOut = true;
        loop.Quit();
        return false;
    });
    loop.Run();

    if (timedOut) {
        std::cerr << "pelmo-record: the engine did not finish in time\n";
        return 1;
    }
    if (engine.GetState() != CAudioPlayRec::State::Ready)
        return 1; // interrupted: the engine completes the files as it goes
    return outputsOpened ? 0 : 1;
}

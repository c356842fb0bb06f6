// pelmo-record: runs the client's audio engine on the real sound devices, for
// integration tests and for checking a microphone: records into test.wav and
// test.mp3 in the current folder for a number of seconds, or plays test.wav.

#include "client/audio/CAudioPlayRec.h"
#include "client/audio/CVolumeInXXX.h"
#include "client/audio/EncoderBinding.h"
#include "client/audio/WavFiles.h"
#include "common/cmdline/CommandLine.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "platform/alsa/AlsaMixerSystem.h"
#include "platform/alsa/AlsaWaveSystem.h"
#include "platform/glib/GLibMainLoop.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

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

// The engine's own message ("Open wave file failed") names no file: say
// which one, where, and what the system answers for it.
void ReportFile(const std::string& name, bool forWriting) {
    const std::filesystem::path path = std::filesystem::absolute(name);
    int error = 0;
    if (!forWriting) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
        if (fd >= 0)
            close(fd);
    } else if (access(path.c_str(), F_OK) == 0) {
        error = access(path.c_str(), W_OK) == 0 ? 0 : errno;
    } else {
        error = access(path.parent_path().c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    std::cerr << "pelmo-record: cannot " << (forWriting ? "create " : "read ") << path.string();
    if (error)
        std::cerr << ": " << std::strerror(error);
    std::cerr << "\n";
}

// Every message of the engine and its files reports a failure ("Write file
// failed" on a full disk, say): the run then ends with status 1.
class FailureNotingMessageBox final : public IMessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override {
        m_shown = true;
        m_messages.Show(text, caption);
    }
    bool AnyShown() const { return m_shown; }

private:
    UnattendedMessageBox m_messages;
    std::atomic<bool> m_shown{false};
};

bool OpenOutput(CAudioPlayRec& engine, int slot, const std::string& name) {
    if (engine.OpenOutput(slot, name))
        return true;
    ReportFile(name, true);
    return false;
}

bool OpenOutputs(CAudioPlayRec& engine, long mode) {
    bool opened = true;
    for (const char* extension : {"wav", "mp3"}) {
        if (mode == 2) {
            opened &= OpenOutput(engine, 0, std::string("test_left.") + extension);
            opened &= OpenOutput(engine, 1, std::string("test_right.") + extension);
        } else {
            opened &= OpenOutput(engine, 0, std::string("test.") + extension);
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
    Settings settings = Settings::BuildDefaults();
    int exitCode = 0;
    auto commandLine = CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!commandLine)
        return exitCode;
    const bool play = commandLine->Has("--play");
    const auto secondsOption = commandLine->CheckedInteger("--seconds", -1, 0, 86400);
    if (!secondsOption)
        return kExitUsage;
    const auto deviceOption = commandLine->CheckedInteger("--device", -1, -1, 0x7FFFFFFF);
    if (!deviceOption)
        return kExitUsage;
    const auto modeOption = commandLine->CheckedInteger("--mode", 0, 0, 2);
    if (!modeOption)
        return kExitUsage;
    const long seconds = *secondsOption, device = *deviceOption, mode = *modeOption;
    if (!play && seconds < 0)
        return commandLine->UsageError("--seconds S is required unless --play is given");

    GLibMainLoop loop;
    loop.QuitOnTerminationSignals();
    FailureNotingMessageBox messages;
    AlsaWaveSystem devices;
    AlsaMixerSystem mixers(loop);
    WavFiles wavFiles(messages, kCaption);
    EncoderBinding encoder(messages, kCaption);

    const uint32_t deviceIndex =
        commandLine->Has("--device") ? static_cast<uint32_t>(device) : FindInputDevice(mixers);
    CAudioPlayRec engine(loop, messages, devices, wavFiles, encoder, kCaption);
    const auto described = devices.CaptureDevice(deviceIndex);
    const std::string deviceText =
        "device " + std::to_string(static_cast<int32_t>(deviceIndex)) +
        (described ? " (ALSA PCM '" + described->name + "': " + described->description + ")"
                   : std::string(" (no such device)"));
    if (!engine.Init(deviceIndex)) {
        std::cerr << "pelmo-record: cannot use " << deviceText << "\n";
        return kExitFailure;
    }
    std::cerr << "pelmo-record: " << deviceText << "\n";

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
        if (!engine.StartPlayback()) {
            if (access("test.wav", R_OK) != 0)
                ReportFile("test.wav", false);
            return kExitFailure;
        }
        // The playback ends by itself: wait for the file's length and the grace.
        std::error_code ignored;
        const uintmax_t bytes = std::filesystem::file_size("test.wav", ignored);
        const uint32_t rate = engine.Format().avgBytesPerSec;
        if (rate && bytes != static_cast<uintmax_t>(-1))
            waitMs += static_cast<unsigned>(std::min<uintmax_t>(bytes * 1000 / rate, 86400000u));
    } else {
        if (!engine.StartCapture(static_cast<int>(mode)))
            return kExitFailure;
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
        return kExitFailure;
    }
    if (engine.GetState() != CAudioPlayRec::State::Ready)
        return kExitFailure; // interrupted: the engine completes the files as it goes
    if (!play && outputsOpened && messages.AnyShown())
        std::cerr << "pelmo-record: the recording was not written whole (see above)\n";
    return outputsOpened && !messages.AnyShown() ? 0 : kExitFailure;
}

// Checks of the ALSA parts against a real sound server. Not run on their own:
// scripts/record-integration.sh runs the WithServer cases inside its private
// sound server and the NoServer cases without any (tests/support/with-sound).

#include "client/audio/CVolumeInXXX.h"
#include "client/audio/WaveEventPoster.h"
#include "platform/alsa/AlsaMixerSystem.h"
#include "platform/alsa/AlsaWaveSystem.h"
#include "platform/alsa/SoundOutputProbe.h"
#include "platform/glib/GLibMainLoop.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace pelmo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The engine's mono format: 16-bit PCM at 22050 Hz.
const PcmFormat kMono = CapturePcmFormat(1);

// Collects a device's events on a real GLib main loop.
struct Events final : IWaveEvents {
    // Takes the byte count and the time as they are when the event arrives, so a later change to
    // the header, by a requeue for example, cannot alter what the test compares.
    void OnBufferDone(WaveHeader& header) override {
        done.push_back({&header, header.bytesRecorded, Clock::now()});
    }
    void OnDeviceClosed() override { closed = true; }

    // The pointer serves to identify the buffer. It points into the test's Buffers, so a
    // comparison with &buffers.headers[i] proves both which buffer came back and in what order.
    struct Done {
        WaveHeader* header;
        uint32_t bytes;
        Clock::time_point at;
    };
    std::vector<Done> done;
    bool closed = false;
};

// Runs the loop until `until` holds or the time is up.
template <typename Predicate>
bool RunUntil(GLibMainLoop& loop, Predicate until, std::chrono::milliseconds limit = 5000ms) {
    // The condition is tested before the loop first runs and about every 5 ms after that. The
    // limit is only looked at between rounds, so it bounds the wait loosely.
    const auto end = Clock::now() + limit;
    while (!until() && Clock::now() < end) {
        // Without this timeout Run() would have nothing to make it return. Quitting it lets the
        // while condition be evaluated again, and returning false keeps the timeout from
        // repeating, since the next round adds its own.
        loop.AddTimeout(5, [&] {
            loop.Quit();
            return false;
        });
        loop.Run();
    }
    // Asks once more instead of reporting a timeout, so a condition that came true in the last
    // round still counts as success.
    return until();
}

// Sample memory together with the headers that describe it. Each header holds a raw pointer into
// `data`, and the device is given the headers' addresses, so neither vector may be resized, nor
// the object destroyed, while buffers are queued.
struct Buffers {
    explicit Buffers(size_t count, uint32_t bytes)
        : data(count, std::vector<uint8_t>(bytes)), headers(count) {
        for (size_t i = 0; i < count; ++i) {
            headers[i].data = data[i].data();
            headers[i].bufferLength = bytes;
            headers[i].user = i;
        }
    }
    // Prepares every header and queues it on the device, in order.
    void QueueOn(IWaveDevice& device) {
        // An ASSERT only leaves this function, not the test that called it. That is why callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE, which stops the test too.
        for (WaveHeader& header : headers) {
            ASSERT_EQ(device.PrepareHeader(header), kWaveOk);
            ASSERT_EQ(device.AddBuffer(header), kWaveOk);
        }
    }
    std::vector<std::vector<uint8_t>> data;
    std::vector<WaveHeader> headers;
};

TEST(WithServer, TheSoundOutputIsReachable) {
    EXPECT_TRUE(SoundOutputReachable());
}

TEST(WithServer, FindInputDevicePicksTheDeviceWhoseMixerHasACaptureVolume) {
    GLibMainLoop loop;
    AlsaMixerSystem mixers(loop);
    ASSERT_GT(mixers.CaptureDeviceCount(), 0u);
    const uint32_t device = FindInputDevice(mixers);
    ASSERT_NE(device, kNoInputDevice);
    CVolumeInXXX volume(mixers, device);
    ASSERT_TRUE(volume.IsAvailable());
    EXPECT_EQ(volume.GetMinimum(), 0);
    EXPECT_EQ(volume.GetMaximum(), 65536);
    EXPECT_GE(volume.GetVolume(), 0);
}

TEST(WithServer, VolumeChangesAreSetWithinBoundsAndReported) {
    GLibMainLoop loop;
    AlsaMixerSystem mixers(loop);
    CVolumeInXXX volume(mixers, FindInputDevice(mixers));
    ASSERT_TRUE(volume.IsAvailable());
    const int32_t before = volume.GetVolume();
    volume.SetVolume(30000);
    EXPECT_NEAR(volume.GetVolume(), 30000, 2);
    // 70000 lies above the maximum of 65536. The request has to be ignored, not cut to the
    // maximum, so the volume stays near the 30000 set before.
    volume.SetVolume(70000);
    EXPECT_NEAR(volume.GetVolume(), 30000, 2);

    // Static because the callback captures nothing and can only reach a variable with static
    // storage. It starts at -1 so that the wait below cannot end before a report has arrived.
    static int32_t reported = -1;
    volume.SetChangeCallback([](int32_t value, uintptr_t) { reported = value; }, 0);
    // A change made elsewhere, by the sound server's own tool.
    ASSERT_EQ(std::system("pactl set-source-volume @DEFAULT_SOURCE@ 50%"), 0);
    EXPECT_TRUE(RunUntil(loop, [] { return reported > 0; }));
    // 50% of the 65536 range is 32768. The margin of 2 allows for rounding between the two volume
    // scales.
    EXPECT_NEAR(reported, 32768, 2);
    // The source belongs to the sound server and outlives this test, so the level found at the
    // start is put back.
    volume.SetVolume(static_cast<uint32_t>(before));
}

TEST(WithServer, ACaptureResetHandsBackEveryBufferAndTheBytesRecordedSoFar) {
    GLibMainLoop loop;
    AlsaWaveSystem devices;
    auto events = std::make_shared<Events>();
    WaveOpenResult opened =
        devices.OpenCapture(kDefaultWaveDevice, kMono, WaveEventPoster(loop, events));
    ASSERT_EQ(opened.code, kWaveOk) << devices.ErrorText(WaveDirection::Capture, opened.code);
    IWaveDevice& device = *opened.device;
    Buffers buffers(4, 4096);
    // Four buffers of 4096 bytes hold 2048 samples each, about 93 ms apiece at 22050 Hz. That
    // leaves time to reset while later buffers are still queued.
    ASSERT_NO_FATAL_FAILURE(buffers.QueueOn(device));
    EXPECT_NE(device.UnprepareHeader(buffers.headers[0]), kWaveOk); // still queued
    ASSERT_EQ(device.Start(), kWaveOk);
    ASSERT_TRUE(RunUntil(loop, [&] { return !events->done.empty(); }));
    EXPECT_EQ(events->done[0].header, &buffers.headers[0]);
    EXPECT_EQ(events->done[0].bytes, 4096u);

    // The reset has to return the buffers that are still queued, whether partly filled or empty.
    // No further recording is needed for the count to reach four.
    ASSERT_EQ(device.Reset(), kWaveOk);
    ASSERT_TRUE(RunUntil(loop, [&] { return events->done.size() == 4; }));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events->done[i].header, &buffers.headers[i]) << "in order";
        // A sample is two bytes, so an odd count would mean that the reset cut one in half. Zero
        // is allowed for a buffer that recording never reached.
        EXPECT_EQ(events->done[i].bytes % 2, 0u);
        EXPECT_TRUE(buffers.headers[i].flags & WaveHeader::Done);
        EXPECT_EQ(device.UnprepareHeader(buffers.headers[i]), kWaveOk);
    }
    EXPECT_EQ(device.Close(), kWaveOk);
    // The close is reported through the main loop, so the flag can only be relied on after the
    // loop has run again.
    EXPECT_TRUE(RunUntil(loop, [&] { return events->closed; }));
}

TEST(WithServer, APlaybackBufferComesBackOnlyOnceItsSamplesHaveBeenPlayed) {
    GLibMainLoop loop;
    AlsaWaveSystem devices;
    auto events = std::make_shared<Events>();
    WaveOpenResult opened =
        devices.OpenPlayback(kDefaultWaveDevice, kMono, WaveEventPoster(loop, events));
    ASSERT_EQ(opened.code, kWaveOk) << devices.ErrorText(WaveDirection::Playback, opened.code);
    IWaveDevice& device = *opened.device;
    // Ten buffers of 2048 samples: 929 ms of sound, then an empty one.
    Buffers buffers(11, 4096);
    // The empty buffer has no samples to wait for, yet it must not overtake the ten before it. It
    // is expected back last, as the eleventh event.
    buffers.headers.back().bufferLength = 0;
    // Taken before anything is queued, and no Start() follows, because queueing alone sets
    // playback going.
    const auto start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(buffers.QueueOn(device));
    ASSERT_TRUE(RunUntil(loop, [&] { return events->done.size() == 11; }));
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(events->done[i].header, &buffers.headers[i]) << "in order";
    // Index 9 is the tenth buffer, the last one with sound. Ten times 2048 samples at 22050 Hz
    // last 929 ms, so the bound of 850 leaves 79 ms of slack. A device that returned buffers as
    // soon as it had copied them would finish far earlier.
    const auto lastPlayed =
        std::chrono::duration_cast<std::chrono::milliseconds>(events->done[9].at - start);
    EXPECT_GE(lastPlayed.count(), 850);
    EXPECT_EQ(device.Close(), kWaveOk);
}

TEST(WithServer, AFormatTheDeviceCannotTakeIsRefusedWithAText) {
    GLibMainLoop loop;
    AlsaWaveSystem devices;
    PcmFormat format = kMono;
    format.bitsPerSample = 12;
    WaveOpenResult opened = devices.OpenPlayback(kDefaultWaveDevice, format,
                                                 WaveEventPoster(loop, std::make_shared<Events>()));
    EXPECT_NE(opened.code, kWaveOk);
    // The text comes from the system object and not from a device, so it can be had even though
    // the opening failed.
    EXPECT_FALSE(devices.ErrorText(WaveDirection::Playback, opened.code).empty());
}

TEST(NoServer, NoSoundOutputIsReachable) {
    EXPECT_FALSE(SoundOutputReachable());
}

TEST(NoServer, NoDeviceQualifiesAndOpeningFailsWithAText) {
    GLibMainLoop loop;
    AlsaMixerSystem mixers(loop);
    EXPECT_EQ(FindInputDevice(mixers), kNoInputDevice);
    AlsaWaveSystem devices;
    EXPECT_EQ(devices.CaptureDeviceCount(), 0u);
    WaveOpenResult opened = devices.OpenCapture(kDefaultWaveDevice, kMono,
                                                WaveEventPoster(loop, std::make_shared<Events>()));
    EXPECT_NE(opened.code, kWaveOk);
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_FALSE(devices.ErrorText(WaveDirection::Capture, opened.code).empty());
}

} // namespace
} // namespace pelmo

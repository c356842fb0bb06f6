/*
 * Exercises FindInputDevice and CVolumeInXXX against an in-memory mixer table, so no audio
 * hardware is involved. A test fills in devices and channel values, runs the code under test, then
 * checks its answers or what was written back into the table. Opened mixers hold a reference to
 * that table, so the table must outlive them; the tests ensure this by declaring it before the
 * volume object. Changes are simulated by calling the stored notify function by hand.
 */
#include "client/audio/CVolumeInXXX.h"

#include <gtest/gtest.h>
#include <map>

namespace pelmo {
namespace {

// Mixers as a table: which devices have one, and what its recording line has.
struct FakeMixerSystem final : IMixerSystem {
    struct Device {
        bool hasMixer = true;
        std::optional<IInputMixer::VolumeControl> volume;
        std::vector<IInputMixer::SwitchControl> switches;
    };

    struct Mixer final : IInputMixer {
        Mixer(FakeMixerSystem& system, uint32_t index) : system(system), index(index) {}
        // Counting in the destructor lets a test compare closed with opened and so detect a mixer
        // that was kept open.
        ~Mixer() override { ++system.closed; }
        std::optional<VolumeControl> RecordingVolume() override { return Dev().volume; }
        std::optional<std::vector<long>> ReadVolume(unsigned id) override {
            if (system.readFails)
                return std::nullopt;
            // An id missing from the table gets an empty vector through operator[], not nullopt;
            // only readFails yields nullopt.
            return system.values[id];
        }
        bool WriteVolume(unsigned id, const std::vector<long>& values) override {
            system.values[id] = values;
            return true;
        }
        std::vector<SwitchControl> RecordingSwitches() override { return Dev().switches; }
        bool WriteSwitch(unsigned id, const std::vector<bool>& values) override {
            system.switchWrites[id] = values;
            return true;
        }
        // There is one notify slot for the whole system, so a later watcher replaces an earlier
        // one.
        void WatchChanges(std::function<void(unsigned)> changed) override {
            system.notify = std::move(changed);
        }
        // Looks the device up on each call instead of keeping a pointer, so the reference stays
        // valid even if the devices vector was reallocated since the mixer was opened.
        Device& Dev() { return system.devices[index]; }
        FakeMixerSystem& system;
        uint32_t index;
    };

    bool HasMixers() override { return !devices.empty(); }
    uint32_t CaptureDeviceCount() override { return static_cast<uint32_t>(devices.size()); }
    std::unique_ptr<IInputMixer> OpenMixer(uint32_t index) override {
        // Counted before the checks, so refused indexes are probes too, while opened counts just
        // the mixers handed out. With a first device lacking a mixer, probing it gives probes 1
        // and opened 0.
        ++probes;
        if (index >= devices.size() || !devices[index].hasMixer)
            return nullptr;
        ++opened;
        return std::make_unique<Mixer>(*this, index);
    }

    std::vector<Device> devices;
    std::map<unsigned, std::vector<long>> values;
    std::map<unsigned, std::vector<bool>> switchWrites;
    std::function<void(unsigned)> notify;
    bool readFails = false;
    int probes = 0;
    int opened = 0;
    int closed = 0;
};

// Describes a two-channel control with range 0 to 65536 and 65536 steps. The default id 7 is the
// key the fixture uses in values, so both must change together.
IInputMixer::VolumeControl Volume(bool enabled, unsigned id = 7) {
    return {id, 2, 0, 65536, 65536, enabled};
}

TEST(FindInputDeviceTest, ReturnsTheFirstDeviceWithAnEnabledVolumeControl) {
    struct Case {
        const char* what;
        std::vector<FakeMixerSystem::Device> devices;
        uint32_t expected;
        int probes;
    };
    // The probe counts pin down that the search stops at its first match. In the second case index
    // 0 has no mixer, index 1 has no volume control and index 2 qualifies, which makes three
    // probes; in the third case the match at index 1 makes two.
    const Case cases[] = {
        {"no mixer at all", {}, kNoInputDevice, 0},
        {"only the third qualifies",
         {{false, {}, {}}, {true, std::nullopt, {}}, {true, Volume(true), {}}},
         2,
         3},
        {"a disabled control is skipped",
         {{true, Volume(false), {}}, {true, Volume(true), {}}},
         1,
         2},
        {"none qualifies",
         {{true, Volume(false), {}}, {true, std::nullopt, {}}},
         kNoInputDevice,
         2},
    };
    for (const Case& c : cases) {
        FakeMixerSystem mixers;
        mixers.devices = c.devices;
        EXPECT_EQ(FindInputDevice(mixers), c.expected) << c.what;
        EXPECT_EQ(mixers.probes, c.probes) << c.what;
        // Every probe's mixer is closed again, the chosen one's too.
        EXPECT_EQ(mixers.closed, mixers.opened) << c.what;
    }
}

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two switches differ in shape: id 3 is expected to receive four values with one set,
        // id 5 two values that are both set. The channel values differ as well, so a test can tell
        // which channel was read.
        mixers.devices = {{true, Volume(true), {{3, 4, 1}, {5, 1, 2}}}};
        mixers.values[7] = {1000, 2000};
    }
    FakeMixerSystem mixers;
};

TEST_F(VolumeTest, ReadsTheRangeAndTheFirstChannelsValue) {
    CVolumeInXXX volume(mixers, 0);
    ASSERT_TRUE(volume.IsAvailable());
    EXPECT_EQ(volume.GetMinimum(), 0);
    EXPECT_EQ(volume.GetMaximum(), 65536);
    EXPECT_EQ(volume.GetSteps(), 65536);
    EXPECT_EQ(volume.GetVolume(), 1000);
    // Set after a successful read, so the -1 that follows comes from the failed read and not from
    // an unavailable control.
    mixers.readFails = true;
    EXPECT_EQ(volume.GetVolume(), -1);
}

TEST_F(VolumeTest, AnUnavailableControlAnswersMinusOne) {
    // Must happen before the volume object is constructed, so that it finds the control already
    // disabled.
    mixers.devices[0].volume = Volume(false);
    CVolumeInXXX volume(mixers, 0);
    EXPECT_FALSE(volume.IsAvailable());
    EXPECT_EQ(volume.GetSteps(), -1);
    EXPECT_EQ(volume.GetMinimum(), -1);
    EXPECT_EQ(volume.GetMaximum(), -1);
    EXPECT_EQ(volume.GetVolume(), -1);
    volume.SetVolume(5);
    EXPECT_EQ(mixers.values[7], (std::vector<long>{1000, 2000}));
}

TEST_F(VolumeTest, SetVolumeWritesEveryChannelOnlyWithinTheBounds) {
    CVolumeInXXX volume(mixers, 0);
    // One above the maximum: the write must be dropped, not clamped, so the old channel values
    // stay. The two writes after it show that both bounds, 65536 and 0, are themselves accepted.
    volume.SetVolume(65537);
    EXPECT_EQ(mixers.values[7], (std::vector<long>{1000, 2000}));
    volume.SetVolume(65536);
    EXPECT_EQ(mixers.values[7], (std::vector<long>{65536, 65536}));
    volume.SetVolume(0);
    EXPECT_EQ(mixers.values[7], (std::vector<long>{0, 0}));
}

TEST_F(VolumeTest, SelectInputsSwitchesTheSelectedItemOfASelectorAndEveryChannelOfASwitch) {
    CVolumeInXXX volume(mixers, 0);
    volume.SelectInputs();
    EXPECT_EQ(mixers.switchWrites[3], (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(mixers.switchWrites[5], (std::vector<bool>{true, true}));
}

TEST_F(VolumeTest, ChangesOfTheVolumeControlReachTheCallbackAndOthersDoNot) {
    CVolumeInXXX volume(mixers, 0);
    // Static because the callback lambda captures nothing and can therefore only reach objects
    // with static storage. The clear below keeps calls from an earlier run in the same process out
    // of the counts.
    static std::vector<std::pair<int32_t, uintptr_t>> calls;
    calls.clear();
    volume.SetChangeCallback([](int32_t value, uintptr_t user) { calls.emplace_back(value, user); },
                             42);
    ASSERT_TRUE(mixers.notify);
    // Id 8 is not the volume control's id 7, so this notification must not reach the callback.
    mixers.notify(8);
    EXPECT_TRUE(calls.empty());
    // The channels differ so that the expected 1234 proves the callback reports the first channel;
    // 42 is the user value handed back unchanged.
    mixers.values[7] = {1234, 1};
    mixers.notify(7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<int32_t, uintptr_t>{1234, 42}));
}

} // namespace
} // namespace pelmo

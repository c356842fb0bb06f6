/*
 * Checks how ALSA PCM names map to the control names of their mixers, and how negative ALSA
 * results become positive codes with a text.
 */
#include "platform/alsa/AlsaDeviceList.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

// A card's plugin prefix and device part are dropped: "dsnoop:CARD=Headset,DEV=1" gives
// "hw:CARD=Headset". Names without a colon pass unchanged.
TEST(AlsaNamesTest, TheMixerOfAPcmIsItsCardsControl) {
    const std::pair<const char*, const char*> cases[] = {
        {"default", "default"},
        {"pulse", "pulse"},
        {"sysdefault:CARD=PCH", "hw:CARD=PCH"},
        {"hw:CARD=Device,DEV=0", "hw:CARD=Device"},
        {"dsnoop:CARD=Headset,DEV=1", "hw:CARD=Headset"},
        {"hw:1,0", "hw:1"},
        {"plughw:2", "hw:2"},
    };
    for (const auto& [pcm, control] : cases)
        EXPECT_EQ(AlsaControlNameFor(pcm), control) << pcm;
}

TEST(AlsaNamesTest, ResultCodesAreAlsaErrorsWithTheirTexts) {
    EXPECT_EQ(AlsaResult(0), kWaveOk);
    EXPECT_EQ(AlsaResult(-ENOENT), static_cast<WaveResult>(ENOENT));
    EXPECT_EQ(AlsaErrorText(AlsaResult(-ENOENT)), "No such file or directory");
    EXPECT_EQ(AlsaPcmNameFor(WaveDirection::Capture, kDefaultWaveDevice), "default");
}

} // namespace
} // namespace pelmo

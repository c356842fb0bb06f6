#pragma once

#include "updater/UpdateOutcome.h"

#include <array>
#include <vector>

namespace pelmo {

// The splash pictures by their resource numbers.
enum class SplashImage {
    Background = 135,
    CloseHighlight = 136,
    Strip1 = 137, // one seedling green; 138..146 two to ten
    Strip10 = 146,
    NoticeUpgrading = 147,
    NoticeNetworkError = 148,
    NoticeDownloading = 149,
    // The check could not complete; the installed client starts.
    NoticeNetworkStarting = 150,
    NoticePublishingStarting = 151,
    NoticeConfigurationStarting = 152,
};

struct SplashSize {
    int width;
    int height;
};

// The designed fifteen in the order they are loaded, then the three notices
// of a check that falls back to the installed client.
const std::array<SplashImage, 18>& SplashImagesInLoadOrder();
// The strip with `greenSeedlings` (1..10) green.
SplashImage StripImage(int greenSeedlings);
// The file the picture is compiled in from ("background.png", "strip-03.png", ...).
const char* SplashImageFile(SplashImage image);
// The designed size; the window takes the background's.
SplashSize SplashImageSize(SplashImage image);

// What a redraw depends on.
struct SplashState {
    int step = 1;   // animation step, 1..10
    int mouseX = 0; // last pointer position, window pixels
    int mouseY = 0;
    bool networkOk = true;
    // Not None: the check fell back to the installed client for this reason.
    CheckProblem fallback = CheckProblem::None;
};

// One picture, or a part of it, placed on the window.
struct SplashDraw {
    SplashImage image;
    int sourceX, sourceY, width, height; // part of the picture
    int x, y;                            // where its top-left goes
    bool operator==(const SplashDraw&) const = default;
};

// The close button: x 430..470, y 21..70, ends included.
bool IsInCloseArea(int x, int y);

// 1, 2, ..., 10, then 1 again.
int NextAnimationStep(int step);

// The whole picture for a state, bottom first: the background, the lit close
// button while the pointer is on it, the base strip and the strip of the
// step on top of it, and the network notice once the check failed (or the
// notice of a fallback to the installed client, naming its kind of problem).
std::vector<SplashDraw> ComposeSplash(const SplashState& state);

} // namespace pelmo

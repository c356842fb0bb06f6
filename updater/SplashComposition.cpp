#include "updater/SplashComposition.h"

#include <optional>

namespace pelmo {

namespace {

constexpr int kCloseLeft = 430, kCloseRight = 470, kCloseTop = 21, kCloseBottom = 70;
constexpr int kHighlightX = 427, kHighlightY = 12;
constexpr int kStripX = 2, kStripY = 263;
constexpr int kStripSourceX = 2, kStripSourceY = 0, kStripWidth = 488, kStripHeight = 66;
constexpr int kNoticeX = 100, kNoticeY = 325;
constexpr int kSteps = 10;

SplashDraw Whole(SplashImage image, int x, int y) {
    SplashSize size = SplashImageSize(image);
    return {image, 0, 0, size.width, size.height, x, y};
}

SplashDraw Strip(SplashImage image) {
    return {image, kStripSourceX, kStripSourceY, kStripWidth, kStripHeight, kStripX, kStripY};
}

std::optional<SplashImage> FallbackNotice(CheckProblem problem) {
    switch (problem) {
    case CheckProblem::Network:
        return SplashImage::NoticeNetworkStarting;
    case CheckProblem::Publishing:
        return SplashImage::NoticePublishingStarting;
    case CheckProblem::Configuration:
        return SplashImage::NoticeConfigurationStarting;
    case CheckProblem::None:
        break;
    }
    return std::nullopt;
}

} // namespace

const std::array<SplashImage, 18>& SplashImagesInLoadOrder() {
    static const std::array<SplashImage, 18> order = [] {
        std::array<SplashImage, 18> images{};
        for (int i = 0; i < 12; ++i)
            images[i] = static_cast<SplashImage>(135 + i);
        images[12] = SplashImage::NoticeDownloading;
        images[13] = SplashImage::NoticeNetworkError;
        images[14] = SplashImage::NoticeUpgrading;
        images[15] = SplashImage::NoticeNetworkStarting;
        images[16] = SplashImage::NoticePublishingStarting;
        images[17] = SplashImage::NoticeConfigurationStarting;
        return images;
    }();
    return order;
}

SplashImage StripImage(int greenSeedlings) {
    if (greenSeedlings < 1)
        greenSeedlings = 1;
    if (greenSeedlings > kSteps)
        greenSeedlings = kSteps;
    return static_cast<SplashImage>(static_cast<int>(SplashImage::Strip1) + greenSeedlings - 1);
}

const char* SplashImageFile(SplashImage image) {
    static const char* const strips[] = {
        "strip-01.png", "strip-02.png", "strip-03.png", "strip-04.png", "strip-05.png",
        "strip-06.png", "strip-07.png", "strip-08.png", "strip-09.png", "strip-10.png"};
    int number = static_cast<int>(image);
    if (number >= 137 && number <= 146)
        return strips[number - 137];
    switch (image) {
    case SplashImage::Background:
        return "background.png";
    case SplashImage::CloseHighlight:
        return "close-highlight.png";
    case SplashImage::NoticeUpgrading:
        return "notice-upgrading.png";
    case SplashImage::NoticeNetworkError:
        return "notice-network.png";
    case SplashImage::NoticeDownloading:
        return "notice-downloading.png";
    case SplashImage::NoticeNetworkStarting:
        return "notice-network-starting.png";
    case SplashImage::NoticePublishingStarting:
        return "notice-publishing-starting.png";
    case SplashImage::NoticeConfigurationStarting:
        return "notice-configuration-starting.png";
    default:
        return "";
    }
}

SplashSize SplashImageSize(SplashImage image) {
    int number = static_cast<int>(image);
    if (number >= 137 && number <= 146)
        return {491, 67};
    switch (image) {
    case SplashImage::Background:
        return {506, 389};
    case SplashImage::CloseHighlight:
        return {56, 68};
    case SplashImage::NoticeUpgrading:
        return {248, 29};
    default:
        return {300, 29};
    }
}

bool IsInCloseArea(int x, int y) {
    return x >= kCloseLeft && x <= kCloseRight && y >= kCloseTop && y <= kCloseBottom;
}

int NextAnimationStep(int step) {
    ++step;
    return step >= kSteps + 1 ? 1 : step;
}

std::vector<SplashDraw> ComposeSplash(const SplashState& state) {
    std::vector<SplashDraw> picture;
    picture.push_back(Whole(SplashImage::Background, 0, 0));
    if (IsInCloseArea(state.mouseX, state.mouseY))
        picture.push_back(Whole(SplashImage::CloseHighlight, kHighlightX, kHighlightY));
    picture.push_back(Strip(SplashImage::Strip1));
    if (state.step >= 2 && state.step <= kSteps)
        picture.push_back(Strip(StripImage(state.step)));
    if (auto notice = FallbackNotice(state.fallback))
        picture.push_back(Whole(*notice, kNoticeX, kNoticeY));
    else if (!state.networkOk)
        picture.push_back(Whole(SplashImage::NoticeNetworkError, kNoticeX, kNoticeY));
    return picture;
}

} // namespace pelmo

#include "client/shell/WindowLayout.h"

#include <algorithm>

namespace pelmo {

namespace {

// The largest client area of the player's proportions within the given one.
ScreenSize FitPlayer(int maxWidth, int maxHeight) {
    if (maxWidth >= kWindowedPlayerWidth && maxHeight >= kWindowedPlayerHeight)
        return {kWindowedPlayerWidth, kWindowedPlayerHeight};
    maxWidth = std::max(maxWidth, 1);
    maxHeight = std::max(maxHeight, 1);
    // Compare maxWidth / maxHeight with the player's ratio without rounding.
    if (static_cast<long>(maxWidth) * kWindowedPlayerHeight <=
        static_cast<long>(maxHeight) * kWindowedPlayerWidth)
        return {maxWidth,
                std::max(1, static_cast<int>(static_cast<long>(maxWidth) * kWindowedPlayerHeight /
                                             kWindowedPlayerWidth))};
    return {std::max(1, static_cast<int>(static_cast<long>(maxHeight) * kWindowedPlayerWidth /
                                         kWindowedPlayerHeight)),
            maxHeight};
}

// Centred on [start, start + length), then moved into [areaStart, areaEnd)
// as far as it fits.
int Place(int start, int length, int size, int areaStart, int areaLength) {
    const int centred = start + (length - size) / 2;
    const int last = areaStart + areaLength - size;
    return std::max(areaStart, std::min(centred, last));
}

} // namespace

WindowLayout WindowedLayout(const MonitorArea& monitor, const FrameExtents& frame) {
    const int frameWidth = frame.left + frame.right;
    const int frameHeight = frame.top + frame.bottom;
    const WindowRect& work = monitor.workArea;
    const ScreenSize client = FitPlayer(work.width - frameWidth, work.height - frameHeight);
    const int outerWidth = client.width + frameWidth;
    const int outerHeight = client.height + frameHeight;
    const WindowRect& screen = monitor.geometry;

    WindowLayout layout;
    layout.decorated = true;
    layout.fullScreen = false;
    layout.window = {Place(screen.x, screen.width, outerWidth, work.x, work.width),
                     Place(screen.y, screen.height, outerHeight, work.y, work.height), client.width,
                     client.height};
    layout.player = {0, 0, client.width, client.height};
    layout.raise = true;
    return layout;
}

WindowLayout FullScreenLayout(const MonitorArea& monitor, ScreenSize border) {
    const WindowRect& screen = monitor.geometry;
    const int width = screen.width + border.width;
    const int height = screen.height + border.height;
    WindowLayout layout;
    layout.decorated = false;
    layout.fullScreen = true;
    layout.window = {screen.x - 1 - border.width, screen.y - 1 - border.height, width + 1,
                     height + 1};
    layout.player = {0, 0, screen.width, screen.height};
    layout.raise = false;
    return layout;
}

} // namespace pelmo

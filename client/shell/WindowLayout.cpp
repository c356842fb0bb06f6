#include "client/shell/WindowLayout.h"

namespace pelmo {

WindowLayout WindowedLayout(ScreenSize screen) {
    WindowLayout layout;
    layout.decorated = true;
    layout.window = {(screen.width - kWindowedWidth) / 2, (screen.height - kWindowedHeight) / 2,
                     kWindowedWidth, kWindowedHeight};
    layout.player = {0, 0, kWindowedPlayerWidth, kWindowedPlayerHeight};
    layout.raise = true;
    return layout;
}

WindowLayout FullScreenLayout(ScreenSize screen, ScreenSize border) {
    const int width = screen.width + border.width;
    const int height = screen.height + border.height;
    WindowLayout layout;
    layout.decorated = false;
    layout.window = {-1 - border.width, -1 - border.height, width + 1, height + 1};
    layout.player = {0, 0, screen.width, screen.height};
    layout.raise = false;
    return layout;
}

} // namespace pelmo

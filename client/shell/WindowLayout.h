#pragma once

#include "client/shell/MainWindow.h"

namespace pelmo {

// The two layouts of the main window, in pixels.
struct WindowLayout {
    bool decorated = true;
    WindowRect window;
    WindowRect player;
    bool raise = false; // the windowed layout comes to the top of the z-order
};

inline constexpr int kWindowedWidth = 976;
inline constexpr int kWindowedHeight = 632;
inline constexpr int kWindowedPlayerWidth = 970;
inline constexpr int kWindowedPlayerHeight = 607;

// 976 x 632 centred on the screen (halves truncated toward zero), with the
// caption; the player 970 x 607 at the window's origin.
WindowLayout WindowedLayout(ScreenSize screen);

// Without the caption, the window one pixel and one border beyond the
// screen's top left corner, reaching its right and bottom edges; the player
// covers the screen's size.
WindowLayout FullScreenLayout(ScreenSize screen, ScreenSize border);

} // namespace pelmo

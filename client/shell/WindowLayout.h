#pragma once

#include "client/shell/MainWindow.h"

namespace pelmo {

// Which of the two layouts the main window has.
enum class WindowMode { Windowed, FullScreen };

// The two layouts of the main window, in pixels of the screen's coordinates.
//
// A 976 x 632 window with a 3-pixel border and a 22-pixel caption has the
// player's 970 x 607 as its client area. Here the client area is the
// player's size and the window, with whatever frame the desktop gives it
// (none without a window manager), is centred on its monitor.
struct WindowLayout {
    bool decorated = true;
    bool fullScreen = false;
    // x, y: the window's outer top-left corner (its frame's, when it has one);
    // width, height: its client area.
    WindowRect window;
    WindowRect player;
    bool raise = false; // the windowed layout comes to the top of the z-order
};

inline constexpr int kWindowedPlayerWidth = 970;
inline constexpr int kWindowedPlayerHeight = 607;

// The player's 970 x 607 as the client area, the framed window centred on
// the monitor (halves truncated toward zero) and kept inside its work area.
// When the framed window is larger than the work area (a small or scaled
// screen) the client area shrinks to the largest size of the player's
// proportions that fits.
WindowLayout WindowedLayout(const MonitorArea& monitor, const FrameExtents& frame);

// Without the caption, the window one pixel and one border beyond the
// monitor's top left corner, reaching its right and bottom edges; the
// player covers the monitor's size.
WindowLayout FullScreenLayout(const MonitorArea& monitor, ScreenSize border);

} // namespace pelmo

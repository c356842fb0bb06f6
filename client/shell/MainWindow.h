#pragma once

#include "client/shell/KeyRules.h"

#include <string>

namespace pelmo {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The monitor the window is on and the part of it that windows may take
// (without the desktop's panels), in the screen's coordinates.
struct MonitorArea {
    WindowRect geometry;
    WindowRect workArea;
};

// What the desktop's frame adds around a decorated window's client area.
struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// What the toolkit window reports to the main window's logic.
class IMainWindowEvents {
public:
    virtual ~IMainWindowEvents() = default;
    // The close box, Alt+F4, the window manager's close.
    virtual void OnClose() = 0;
    // A command of the window menu (the About entry's id).
    virtual void OnSysCommand(unsigned commandId) = 0;
    // A key before the window's own key handling.
    virtual KeyDecision OnKey(const KeyMessage& message) = 0;
};

// What the main window's logic drives of its toolkit window. The backend
// owns the toolkit objects (the window, the loading label, the progress
// bar, the spot the player sits in) and reports the window's events to
// CVoxhallDlg. Main thread only.
class IMainWindow {
public:
    virtual ~IMainWindow() = default;

    // Creates the window in its template size with the loading label shown;
    // its events go to `events` from then on.
    virtual void Create(const std::string& caption, IMainWindowEvents& events) = 0;

    // Adds the About entry (command id, text) where the desktop shows the
    // window's menu, and its shortcut.
    virtual void AddAboutItem(unsigned commandId, const std::string& text) = 0;
    virtual void SetIcon() = 0;
    virtual void HideProgressBar() = 0;
    virtual void HideLoadingLabel() = 0;
    // Shows the window as it is now, before slow work on the main thread.
    virtual void UpdateWindow() = 0;

    // The monitor the window is on, in pixels; the frame a decorated window
    // gets; the width and height of the frame the window keeps once its
    // caption is removed.
    virtual MonitorArea GetMonitor() = 0;
    virtual FrameExtents GetFrameExtents() = 0;
    virtual ScreenSize GetBorderSize() = 0;

    // With or without the caption and border of the window manager.
    virtual void SetDecorated(bool decorated) = 0;
    // Tells the desktop whether the next layout is the full-screen one, for
    // desktops that place windows themselves (Wayland's compositors); where
    // the program places its window, the layout alone does it.
    virtual void SetFullScreen(bool fullScreen) = 0;
    // Moves the window's outer top-left corner to rect's x, y and gives its
    // client area rect's size; raise brings it to the top.
    virtual void MoveResize(const WindowRect& rect, bool raise) = 0;
    // Places the player inside the window and shows it.
    virtual void PlacePlayer(const WindowRect& rect) = 0;

    // Shows the About box modally.
    virtual void ShowAbout() = 0;

    // Runs the window modally: returns the result EndDialog was given.
    virtual int RunModal() = 0;
    virtual void EndDialog(int result) = 0;
};

} // namespace pelmo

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

    // The screen the window is on, in pixels, and the width and height of
    // the frame the window keeps once its caption is removed.
    virtual ScreenSize GetScreenSize() = 0;
    virtual ScreenSize GetBorderSize() = 0;

    // With or without the caption and border of the window manager.
    virtual void SetDecorated(bool decorated) = 0;
    // Places the window's outer rectangle; raise brings it to the top.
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

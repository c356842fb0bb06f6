#pragma once

#include "client/shell/MainWindow.h"

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventAny GdkEventAny;

namespace pelmo {

class GLibMainLoop;

// The main window on GTK 3: a top-level window with the loading label, the
// hidden progress bar and a fixed layout that holds the player where the
// window's logic puts it. On X11 (XWayland included) the layouts are done
// by hand (full screen: undecorated, moved and sized to the screen), so they
// work with and without a window manager. On Wayland the compositor places
// windows: the windowed layout is sized only, full screen is the toolkit's.
// Main thread only; construct after gtk_init.
class GtkMainWindow final : public IMainWindow {
public:
    // RunModal runs this loop until EndDialog.
    explicit GtkMainWindow(GLibMainLoop& loop);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    // Puts the player's widget into the window, at its template place.
    void EmbedPlayer(GtkWidget* player);
    // The top-level window once created, e.g. as message boxes' parent.
    GtkWindow* Toplevel() const;

    void Create(const std::string& caption, IMainWindowEvents& events) override;
    void AddAboutItem(unsigned commandId, const std::string& text) override;
    void SetIcon() override;
    void HideProgressBar() override;
    void HideLoadingLabel() override;
    void UpdateWindow() override;
    MonitorArea GetMonitor() override;
    FrameExtents GetFrameExtents() override;
    ScreenSize GetBorderSize() override;
    void SetDecorated(bool decorated) override;
    void SetFullScreen(bool fullScreen) override;
    void MoveResize(const WindowRect& rect, bool raise) override;
    void PlacePlayer(const WindowRect& rect) override;
    void ShowAbout() override;
    int RunModal() override;
    void EndDialog(int result) override;

private:
    static int OnDeleteEvent(GtkWidget* widget, GdkEventAny* event, void* self);
    static int OnKeyEvent(GtkWidget* widget, GdkEventKey* event, void* self);
    bool PlayerHasFocus() const;
    // False where the compositor places windows itself (Wayland).
    bool PlacesItself() const;
    void SetFixedSize(int width, int height);
    void SetSizeHints(int width, int height);

    GLibMainLoop& m_loop;
    IMainWindowEvents* m_events = nullptr;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    GtkWidget* m_label = nullptr;
    GtkWidget* m_progress = nullptr;
    GtkWidget* m_player = nullptr;
    unsigned m_aboutCommandId = 0;
    std::string m_aboutText;
    // The frame last seen around the decorated window; it has none while
    // undecorated.
    FrameExtents m_frame;
    bool m_decorated = true;
    bool m_fullScreen = false;
    int m_result = 0;
    bool m_ended = false;
};

} // namespace pelmo

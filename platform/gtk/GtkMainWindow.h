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
// window's logic puts it. Full screen is done by hand (undecorated, moved
// and sized to the screen), so it works with and without a window manager.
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
    ScreenSize GetScreenSize() override;
    ScreenSize GetBorderSize() override;
    void SetDecorated(bool decorated) override;
    void MoveResize(const WindowRect& rect, bool raise) override;
    void PlacePlayer(const WindowRect& rect) override;
    void ShowAbout() override;
    int RunModal() override;
    void EndDialog(int result) override;

private:
    static int OnDeleteEvent(GtkWidget* widget, GdkEventAny* event, void* self);
    static int OnKeyEvent(GtkWidget* widget, GdkEventKey* event, void* self);
    bool PlayerHasFocus() const;

    GLibMainLoop& m_loop;
    IMainWindowEvents* m_events = nullptr;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    GtkWidget* m_label = nullptr;
    GtkWidget* m_progress = nullptr;
    GtkWidget* m_player = nullptr;
    unsigned m_aboutCommandId = 0;
    std::string m_aboutText;
    int m_result = 0;
    bool m_ended = false;
};

} // namespace pelmo

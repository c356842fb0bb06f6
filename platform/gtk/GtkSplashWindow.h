#pragma once

#include "updater/CRenewalDlg.h"
#include "updater/SplashView.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace pelmo {

// The splash window on GTK 3: borderless, above other windows, without a
// taskbar entry, its size the background's. With a compositing screen it
// gets an RGBA visual and the pictures' own transparency; without one it
// draws the same picture on an opaque window shaped by the background.
// The pictures come from GResource under resourcePath ("/org/pelmo/pelmoupdate/").
class GtkSplashWindow final : public ISplashView {
public:
    using CloseHandler = std::function<void()>;

    // Call gtk_init first. onClose runs once, when the window closes.
    GtkSplashWindow(CRenewalDlg& dialog, std::string resourcePath, CloseHandler onClose);
    ~GtkSplashWindow() override;
    GtkSplashWindow(const GtkSplashWindow&) = delete;
    GtkSplashWindow& operator=(const GtkSplashWindow&) = delete;

    void Show();
    void Redraw() override;
    void Close() override;

    // False when no compositing was available and the window is opaque.
    bool HasAlpha() const { return m_hasAlpha; }

private:
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const;
    };
    using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

    void LoadImages();
    void SetIcons();
    void Draw(void* context);

    static int OnDraw(GtkWidget*, void* cairo, void* self);
    static int OnMotion(GtkWidget*, void* event, void* self);
    static int OnButtonPress(GtkWidget*, void* event, void* self);
    static int OnKeyPress(GtkWidget*, void* event, void* self);
    static int OnDelete(GtkWidget*, void* event, void* self);

    CRenewalDlg& m_dialog;
    std::string m_resourcePath;
    CloseHandler m_onClose;
    GtkWidget* m_window = nullptr;
    std::map<SplashImage, Surface> m_images;
    int m_width = 506;
    int m_height = 389;
    bool m_hasAlpha = false;
    bool m_closed = false;
};

} // namespace pelmo

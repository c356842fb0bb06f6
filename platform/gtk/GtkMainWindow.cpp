#include "platform/gtk/GtkMainWindow.h"

#include "common/settings/pelmo_build_config.h"
#include "platform/glib/GLibMainLoop.h"
#include "platform/gtk/ProgramIcon.h"

#include <algorithm>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <optional>

namespace pelmo {

namespace {

// The window template in pixels: 228 x 133 dialog units of a 9-point font
// (1.5 pixels per horizontal unit, 1.625 per vertical unit).
constexpr int kTemplateWidth = 342;
constexpr int kTemplateHeight = 216;
// The player's template place: 215, 0, 13 x 15 units.
constexpr int kPlayerX = 322;
constexpr int kPlayerWidth = 20;
constexpr int kPlayerHeight = 24;
// The progress bar: 21, 95, 182 x 14 units.
constexpr int kProgressX = 32;
constexpr int kProgressY = 154;
constexpr int kProgressWidth = 273;
constexpr int kProgressHeight = 23;

// How long UpdateWindow lets the window draw at most.
constexpr gint64 kUpdateMicroseconds = 50000;

constexpr const char* kLoadingText = "载入资源中,请稍后";
// The label's font: the CJK fonts the setup script installs, then any.
constexpr const char* kLabelStyle =
    "label { font-family: \"WenQuanYi Micro Hei\", \"Noto Sans CJK SC\", sans-serif; "
    "font-size: 9pt; }";

unsigned VirtualKeyOf(unsigned keyval) {
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return kEnterKey;
    case GDK_KEY_Escape:
        return kEscapeKey;
    default:
        return 0;
    }
}

// _NET_FRAME_EXTENTS (left, right, top, bottom in the screen's pixels),
// when the window manager has set it.
std::optional<FrameExtents> ReadFrameExtents(GdkWindow* window) {
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                          gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type,
                          &format, &length, &data))
        return std::nullopt;
    std::optional<FrameExtents> frame;
    if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
        const long* values = reinterpret_cast<const long*>(data);
        const long scale = std::max(1, gdk_window_get_scale_factor(window));
        // Rounded up, so that the framed window fits where the layout expects it.
        auto logical = [scale](long pixels) {
            return static_cast<int>((pixels + scale - 1) / scale);
        };
        frame = FrameExtents{logical(values[0]), logical(values[2]), logical(values[1]),
                             logical(values[3])};
    }
    g_free(data);
    return frame;
}

void StyleLabel(GtkWidget* label) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kLabelStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

} // namespace

GtkMainWindow::GtkMainWindow(GLibMainLoop& loop) : m_loop(loop) {}

GtkMainWindow::~GtkMainWindow() {
    if (m_window)
        gtk_widget_destroy(m_window);
}

void GtkMainWindow::Create(const std::string& caption, IMainWindowEvents& events) {
    m_events = &events;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), caption.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), kTemplateWidth, kTemplateHeight);
    SetSizeHints(kTemplateWidth, kTemplateHeight);
    gtk_window_move(GTK_WINDOW(m_window), 0, 0);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKeyEvent), this);
    g_signal_connect(m_window, "key-release-event", G_CALLBACK(OnKeyEvent), this);

    // The label lies over the player's layout, centred, until it is hidden.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    m_fixed = gtk_fixed_new();
    gtk_widget_set_size_request(m_fixed, kTemplateWidth, kTemplateHeight);
    gtk_container_add(GTK_CONTAINER(overlay), m_fixed);

    m_progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(m_progress, kProgressWidth, kProgressHeight);
    gtk_fixed_put(GTK_FIXED(m_fixed), m_progress, kProgressX, kProgressY);

    m_label = gtk_label_new(kLoadingText);
    StyleLabel(m_label);
    gtk_widget_set_halign(m_label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_label, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_label);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), m_label, TRUE);

    if (m_player) {
        gtk_widget_set_size_request(m_player, kPlayerWidth, kPlayerHeight);
        gtk_fixed_put(GTK_FIXED(m_fixed), m_player, kPlayerX, 0);
        gtk_widget_set_can_focus(m_player, TRUE);
    }
    gtk_widget_show_all(m_window);
}

void GtkMainWindow::EmbedPlayer(GtkWidget* player) {
    m_player = player;
    if (!m_fixed || !player)
        return;
    gtk_widget_set_size_request(player, kPlayerWidth, kPlayerHeight);
    gtk_fixed_put(GTK_FIXED(m_fixed), player, kPlayerX, 0);
    gtk_widget_show(player);
}

GtkWindow* GtkMainWindow::Toplevel() const {
    return m_window ? GTK_WINDOW(m_window) : nullptr;
}

void GtkMainWindow::AddAboutItem(unsigned commandId, const std::string& text) {
    // The desktop's window menu belongs to the window manager; the entry is
    // F1 and the About box's title.
    m_aboutCommandId = commandId;
    m_aboutText = text;
}

void GtkMainWindow::SetIcon() {
    SetProgramIcon(GTK_WINDOW(m_window));
}

void GtkMainWindow::HideProgressBar() {
    gtk_widget_hide(m_progress);
}

void GtkMainWindow::HideLoadingLabel() {
    gtk_widget_hide(m_label);
}

void GtkMainWindow::UpdateWindow() {
    // Maps the window and lets it draw, within a bound, as the loop would.
    gtk_widget_show_now(m_window);
    const gint64 until = g_get_monotonic_time() + kUpdateMicroseconds;
    while (g_main_context_pending(nullptr) && g_get_monotonic_time() < until)
        g_main_context_iteration(nullptr, FALSE);
    gdk_display_flush(gtk_widget_get_display(m_window));
}

MonitorArea GtkMainWindow::GetMonitor() {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* window = gtk_widget_get_window(m_window))
        monitor = gdk_display_get_monitor_at_window(display, window);
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return {};
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    return {{geometry.x, geometry.y, geometry.width, geometry.height},
            {work.x, work.y, work.width, work.height}};
}

FrameExtents GtkMainWindow::GetFrameExtents() {
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window || !m_decorated || !PlacesItself() || !gtk_widget_get_mapped(m_window))
        return m_frame;
    // What the window manager says its frame adds (none without one).
    if (std::optional<FrameExtents> frame = ReadFrameExtents(window))
        m_frame = *frame;
    return m_frame;
}

ScreenSize GtkMainWindow::GetBorderSize() {
    // An undecorated GTK window keeps no frame around its contents.
    return {0, 0};
}

void GtkMainWindow::SetDecorated(bool decorated) {
    if (decorated != m_decorated)
        GetFrameExtents();
    m_decorated = decorated;
    gtk_window_set_decorated(GTK_WINDOW(m_window), decorated);
}

void GtkMainWindow::SetFullScreen(bool fullScreen) {
    m_fullScreen = fullScreen;
    if (PlacesItself())
        return;
    if (fullScreen)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
}

void GtkMainWindow::MoveResize(const WindowRect& rect, bool raise) {
    GtkWindow* window = GTK_WINDOW(m_window);
    if (!PlacesItself() && m_fullScreen) {
        // The compositor gives the full-screen size; no hint may stand in its way.
        gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
        SetFixedSize(1, 1);
        return;
    }
    SetFixedSize(rect.width, rect.height);
    SetSizeHints(rect.width, rect.height);
    gtk_window_resize(window, rect.width, rect.height);
    if (PlacesItself())
        gtk_window_move(window, rect.x, rect.y);
    if (raise) {
        if (GdkWindow* gdkWindow = gtk_widget_get_window(m_window))
            gdk_window_raise(gdkWindow);
    }
}

void GtkMainWindow::SetFixedSize(int width, int height) {
    // A window never gets smaller than what its contents ask for: the player
    // is cut to the new size first and placed exactly afterwards.
    if (m_player) {
        int playerWidth = 0, playerHeight = 0;
        gtk_widget_get_size_request(m_player, &playerWidth, &playerHeight);
        gtk_widget_set_size_request(m_player, std::min(playerWidth, width),
                                    std::min(playerHeight, height));
    }
    gtk_widget_set_size_request(m_fixed, width, height);
}

void GtkMainWindow::SetSizeHints(int width, int height) {
    // Fixed size, as the designed frame has no sizing border (and a window
    // manager gives the window the same frame from the start); hints rather
    // than a non-resizable window, which GTK would not shrink again.
    GdkGeometry size{};
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    gtk_window_set_geometry_hints(
        GTK_WINDOW(m_window), nullptr, &size,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool GtkMainWindow::PlacesItself() const {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(m_window));
}

void GtkMainWindow::PlacePlayer(const WindowRect& rect) {
    if (!m_player)
        return;
    gtk_fixed_move(GTK_FIXED(m_fixed), m_player, rect.x, rect.y);
    gtk_widget_set_size_request(m_player, rect.width, rect.height);
    gtk_widget_show(m_player);
}

void GtkMainWindow::ShowAbout() {
    GtkWidget* about = gtk_about_dialog_new();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(m_window));
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    gtk_about_dialog_set_program_name(dialog, "pelmo");
    gtk_about_dialog_set_version(dialog, PELMO_VERSION);
    gtk_about_dialog_set_comments(dialog, "小学生互动课程客户端\n"
                                          "Interactive course material for primary-school pupils");
    gtk_about_dialog_set_copyright(dialog, "© pelmo 的开发者 / the pelmo developers");
    SetProgramLogo(dialog);
    // Last: the name and the version set a title of their own.
    if (!m_aboutText.empty())
        gtk_window_set_title(GTK_WINDOW(about), m_aboutText.c_str());
    gtk_dialog_run(GTK_DIALOG(about));
    gtk_widget_destroy(about);
}

int GtkMainWindow::RunModal() {
    if (!m_ended)
        m_loop.Run();
    return m_result;
}

void GtkMainWindow::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    m_loop.Quit();
}

int GtkMainWindow::OnDeleteEvent(GtkWidget*, GdkEventAny*, void* self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (window->m_events)
        window->m_events->OnClose();
    // The window itself goes when its owner is done with it.
    return TRUE;
}

int GtkMainWindow::OnKeyEvent(GtkWidget*, GdkEventKey* event, void* self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (event->type == GDK_KEY_PRESS && event->keyval == GDK_KEY_F1 && window->m_aboutCommandId) {
        window->m_events->OnSysCommand(window->m_aboutCommandId);
        return TRUE;
    }
    if (!window->m_events)
        return FALSE;
    KeyMessage message;
    message.keyDown = event->type == GDK_KEY_PRESS;
    message.key = VirtualKeyOf(event->keyval);
    message.playerHasFocus = window->PlayerHasFocus();
    switch (window->m_events->OnKey(message)) {
    case KeyDecision::Swallow:
        return TRUE;
    case KeyDecision::DeliverToPlayer:
        // The focus is in the player: GTK hands the key straight to it.
    case KeyDecision::Default:
        return FALSE;
    }
    return FALSE;
}

bool GtkMainWindow::PlayerHasFocus() const {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_window));
    return m_player && focus && (focus == m_player || gtk_widget_is_ancestor(focus, m_player));
}

} // namespace pelmo

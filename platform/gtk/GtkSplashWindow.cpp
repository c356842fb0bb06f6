#include "platform/gtk/GtkSplashWindow.h"

#include "platform/gtk/ProgramIcon.h"

#include <gtk/gtk.h>

namespace pelmo {

namespace {

struct PngReader {
    const unsigned char* data;
    size_t size;
    size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->size - reader->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::copy_n(reader->data + reader->offset, length, out);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// A picture compiled into the program; null when missing or undecodable.
cairo_surface_t* LoadPngResource(const std::string& path) {
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return nullptr;
    gsize size = 0;
    PngReader reader{static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size)), size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    g_bytes_unref(bytes);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

} // namespace

void GtkSplashWindow::SurfaceDeleter::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

GtkSplashWindow::GtkSplashWindow(CRenewalDlg& dialog, std::string resourcePath,
                                 CloseHandler onClose)
    : m_dialog(dialog), m_resourcePath(std::move(resourcePath)), m_onClose(std::move(onClose)) {
    LoadImages();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, "pelmoupdate");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(m_window, m_width, m_height);
    gtk_widget_set_app_paintable(m_window, TRUE);

    GdkScreen* screen = gtk_widget_get_screen(m_window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    m_hasAlpha = rgba && gdk_screen_is_composited(screen);
    if (m_hasAlpha) {
        gtk_widget_set_visual(m_window, rgba);
    } else if (auto background = m_images.find(SplashImage::Background);
               background != m_images.end()) {
        // No compositor: the background's own outline, drawn opaque.
        cairo_region_t* shape = gdk_cairo_region_create_from_surface(background->second.get());
        gtk_widget_shape_combine_region(m_window, shape);
        cairo_region_destroy(shape);
    }
    SetIcons();

    gtk_widget_add_events(m_window,
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(m_window, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_window, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_window, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
}

GtkSplashWindow::~GtkSplashWindow() {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
}

void GtkSplashWindow::LoadImages() {
    for (SplashImage image : SplashImagesInLoadOrder()) {
        if (cairo_surface_t* surface = LoadPngResource(m_resourcePath + SplashImageFile(image)))
            m_images.emplace(image, Surface(surface));
    }
    auto background = m_images.find(SplashImage::Background);
    if (background == m_images.end())
        return;
    m_width = cairo_image_surface_get_width(background->second.get());
    m_height = cairo_image_surface_get_height(background->second.get());
}

void GtkSplashWindow::SetIcons() {
    SetProgramIcon(GTK_WINDOW(m_window));
}

void GtkSplashWindow::Show() {
    gtk_widget_show(m_window);
}

void GtkSplashWindow::Redraw() {
    if (!m_closed)
        gtk_widget_queue_draw(m_window);
}

void GtkSplashWindow::Close() {
    if (m_closed)
        return;
    m_closed = true;
    gtk_widget_hide(m_window);
    if (m_onClose)
        m_onClose();
}

void GtkSplashWindow::Draw(void* context) {
    auto* cr = static_cast<cairo_t*>(context);
    // Every redraw builds the whole picture anew.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (m_hasAlpha)
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    else
        cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const SplashDraw& part : m_dialog.Compose()) {
        auto image = m_images.find(part.image);
        if (image == m_images.end())
            continue;
        cairo_save(cr);
        cairo_rectangle(cr, part.x, part.y, part.width, part.height);
        cairo_clip(cr);
        cairo_set_source_surface(cr, image->second.get(), part.x - part.sourceX,
                                 part.y - part.sourceY);
        cairo_paint(cr);
        cairo_restore(cr);
    }
}

int GtkSplashWindow::OnDraw(GtkWidget*, void* cairo, void* self) {
    static_cast<GtkSplashWindow*>(self)->Draw(cairo);
    return TRUE;
}

int GtkSplashWindow::OnMotion(GtkWidget*, void* event, void* self) {
    auto* motion = static_cast<GdkEventMotion*>(event);
    static_cast<GtkSplashWindow*>(self)->m_dialog.OnMouseMove(static_cast<int>(motion->x),
                                                              static_cast<int>(motion->y));
    return FALSE;
}

int GtkSplashWindow::OnButtonPress(GtkWidget*, void* event, void* self) {
    auto* button = static_cast<GdkEventButton*>(event);
    if (button->type != GDK_BUTTON_PRESS || button->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    static_cast<GtkSplashWindow*>(self)->m_dialog.OnLButtonDown(static_cast<int>(button->x),
                                                                static_cast<int>(button->y));
    return TRUE;
}

int GtkSplashWindow::OnKeyPress(GtkWidget*, void* event, void*) {
    // Neither Escape nor Enter closes the splash.
    switch (static_cast<GdkEventKey*>(event)->keyval) {
    case GDK_KEY_Escape:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return TRUE;
    default:
        return FALSE;
    }
}

int GtkSplashWindow::OnDelete(GtkWidget*, void*, void* self) {
    static_cast<GtkSplashWindow*>(self)->Close();
    return TRUE;
}

} // namespace pelmo

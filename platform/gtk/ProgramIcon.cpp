#include "platform/gtk/ProgramIcon.h"

#include <gtk/gtk.h>
#include <string>

// From pelmo-icons.gresource.xml (registered when the program starts);
// referencing it keeps it in the program.
extern "C" GResource* pelmo_icons_get_resource(void);

namespace pelmo {

namespace {

constexpr const char* kIconName = PELMO_ICON_NAME;
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int kLogoSize = 128;

bool ThemeHasIcon() {
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kIconName);
}

GdkPixbuf* CompiledIcon(int size) {
    const std::string path = "/org/pelmo/icons/" + std::to_string(size) + ".png";
    GBytes* bytes = g_resource_lookup_data(pelmo_icons_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return icon;
}

GList* CompiledIcons() {
    GList* icons = nullptr;
    for (int size : kIconSizes)
        if (GdkPixbuf* icon = CompiledIcon(size))
            icons = g_list_append(icons, icon);
    return icons;
}

} // namespace

void SetProgramIcon(GtkWindow* window) {
    if (ThemeHasIcon()) {
        gtk_window_set_default_icon_name(kIconName);
        if (window)
            gtk_window_set_icon_name(window, kIconName);
        return;
    }
    GList* icons = CompiledIcons();
    gtk_window_set_default_icon_list(icons);
    if (window)
        gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

void SetProgramLogo(GtkAboutDialog* about) {
    if (ThemeHasIcon()) {
        gtk_about_dialog_set_logo_icon_name(about, kIconName);
        return;
    }
    if (GdkPixbuf* logo = CompiledIcon(kLogoSize)) {
        gtk_about_dialog_set_logo(about, logo);
        g_object_unref(logo);
    }
}

} // namespace pelmo

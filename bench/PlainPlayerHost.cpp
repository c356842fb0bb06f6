// The start-up benchmark's floor: a plain WebKitGTK window that shows one
// address and does nothing else (no server, no settings, no custom scheme,
// no sound devices). bench/pelmo.py serves it the player page with the same
// Ruffle, configuration and movie, and times launch to the movie's first call.
//
//     bench_plain_player_host [--document-viewer] URL
//
// --document-viewer: WebKit's smallest memory cache, as the client's player
// has it (by default a plain page keeps what it fetched, the fonts and
// Ruffle's core among it).

#include "platform/webkit/JavaScriptEngineOptions.h"

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    const bool documentViewer = argc == 3 && std::strcmp(argv[1], "--document-viewer") == 0;
    if (argc != 2 && !documentViewer) {
        std::fputs("usage: bench_plain_player_host [--document-viewer] URL\n", stderr);
        return 2;
    }
    const char* url = argv[argc - 1];
    // The engine options the client's programs give their web processes.
    pelmo::SetJavaScriptEngineOptions();
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bench_plain_player_host: cannot open the display\n", stderr);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    if (documentViewer)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Under LANG=C WebKit reports the language "C" and Ruffle does not start.
    const char* languages[] = {"zh-CN", "en-US", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    // Sound from the start, as the client's view has it (Ruffle otherwise
    // waits for its suspended audio context).
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 970, 607);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}

// pelmo-player-host: the movie player in a window of its own, driven from
// outside, for window tests and the benchmark.
//
//   pelmo-player-host [--size WxH] [--reply NAME=TEXT]... [--trace] [--timestamps]
//                     [--gl-compositing] [MOVIE-URL]
//
// Standard output: "ready" when the page runs, then "call TEXT" for every
// movie call and "answer TEXT" for every host call; with --timestamps a movie
// call is "call MICROSECONDS TEXT", the time since the program started. Standard input: "call
// TEXT" makes a host call, "focus" focuses the player, "quit" ends.
// --gl-compositing has WebKit composite through GL, for the benchmark's anchor.
#include "client/bridge/BridgeTrace.h"
#include "platform/webkit/JavaScriptEngineOptions.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/WebKitMoviePlayer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace {

// Shared by the input watch, the ready poll and the movie call handler, which all hold its
// address. It lives in main's frame and so outlasts gtk_main.
struct Host {
    std::unique_ptr<pelmo::WebKitMoviePlayer> player;
    std::map<std::string, std::string> replies;
    bool timestamps = false;
};

// Flushes after each line, because output to a pipe is otherwise held back until a buffer fills
// and the reading test would wait in vain. An empty text still leaves the space: "ready" without a
// time is printed as "ready ".
void PrintLine(const std::string& kind, const std::string& text) {
    std::printf("%s %s\n", kind.c_str(), text.c_str());
    std::fflush(stdout);
}

long long MicrosecondsSinceStart() {
    return std::chrono::duration_cast<std::chrono::microseconds>(pelmo::BridgeTrace::Clock::now() -
                                                                 pelmo::BridgeTrace::ProgramStart())
        .count();
}

std::string CallName(const std::string& request) {
    // Only a request that begins with a double-quoted name matches. Any other gives an empty name,
    // which finds a reply only if --reply was given one with nothing before its equals sign.
    static const std::regex name("^<invoke name=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(request, match, name) ? match[1].str() : "";
}

gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer data) {
    Host& host = *static_cast<Host*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    // Without input (closed or /dev/null) the host runs until it is stopped.
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL)
        return G_SOURCE_REMOVE;
    // The length includes the line ending, which the loop below strips, so "quit\r\n" is
    // understood as "quit".
    std::string command(line, length);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    // Drops the five characters of "call " and passes the rest on as it stands. A line that fits
    // none of the commands is ignored.
    if (command.starts_with("call "))
        PrintLine("answer", host.player->CallFunction(command.substr(5)));
    else if (command == "focus")
        host.player->Focus();
    else if (command == "quit")
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

// Polled every 10 ms from the main loop. It removes itself after printing, so "ready" appears once
// at most.
gboolean WatchReady(gpointer data) {
    Host& host = *static_cast<Host*>(data);
    if (!host.player->IsPageReady())
        return G_SOURCE_CONTINUE;
    PrintLine("ready", host.timestamps ? std::to_string(MicrosecondsSinceStart()) : "");
    return G_SOURCE_REMOVE;
}

int Usage() {
    std::fprintf(stderr, "usage: pelmo-player-host [--size WxH] [--reply NAME=TEXT]... [--trace] "
                         "[--timestamps] [--gl-compositing] [MOVIE-URL]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // This sets an environment variable, which has to be in place before WebKit starts the
    // processes that inherit it.
    pelmo::SetJavaScriptEngineOptions();
    // GTK takes the options it knows out of argv, so the loop below sees only the rest.
    gtk_init(&argc, &argv);
    Host host;
    int width = 640;
    int height = 480;
    bool trace = false;
    std::string movie;
    bool glCompositing = false;
    // An option that needs a value but stands last fails its i + 1 < argc test and falls through
    // to Usage, as does a second movie address.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--size" && i + 1 < argc) {
            // "400x300" fills both numbers; "400" fills only one and is refused.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2)
                return Usage();
        } else if (argument == "--reply" && i + 1 < argc) {
            const std::string pair = argv[++i];
            // Splits at the first equals sign, so the text may hold more of them: the pair a=<b
            // c="1"/> gives the name a and the text <b c="1"/>. A later --reply for the same name
            // replaces the earlier one.
            const auto equals = pair.find('=');
            if (equals == std::string::npos)
                return Usage();
            host.replies[pair.substr(0, equals)] = pair.substr(equals + 1);
        } else if (argument == "--gl-compositing") {
            glCompositing = true;
        } else if (argument == "--timestamps") {
            host.timestamps = true;
        } else if (argument == "--trace") {
            trace = true;
        } else if (!argument.starts_with("--") && movie.empty()) {
            movie = argument;
        } else {
            return Usage();
        }
    }

    pelmo::BridgeTrace bridgeTrace;
    pelmo::MoviePlayerOptions options;
    options.playerFolder = pelmo::InstalledPlayerFolder();
    options.trace = trace ? &bridgeTrace : nullptr;
    options.playerTrace = options.trace;
    options.glCompositing = glCompositing;
    host.player = pelmo::WebKitMoviePlayer::Create(options);
    if (!host.player) {
        std::fprintf(stderr, "pelmo-player-host: no player page in %s\n",
                     options.playerFolder.c_str());
        return 1;
    }
    // Prints the call before returning its reply, so a reader sees it first. Calls without a
    // --reply of their name return nullopt.
    host.player->SetMovieCallHandler([&host](const std::string& request) {
        if (host.timestamps) {
            PrintLine("call", std::to_string(MicrosecondsSinceStart()) + " " + request);
        } else {
            PrintLine("call", request);
        }
        const auto reply = host.replies.find(CallName(request));
        return reply == host.replies.end() ? std::nullopt
                                           : std::optional<std::string>(reply->second);
    });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "pelmo player test");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), host.player->Widget());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    if (!movie.empty()) {
        host.player->LoadMovie(0, movie);
        host.player->Play();
    }
    GIOChannel* input = g_io_channel_unix_new(0);
    // G_IO_HUP wakes OnInput when the other end closes; its read then fails and ends the watch,
    // while the window stays.
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), OnInput, &host);
    g_timeout_add(10, WatchReady, &host);
    gtk_main();
    g_io_channel_unref(input);
    // host was declared before bridgeTrace and would be destroyed after it. Dropping the player
    // here keeps it from outliving the trace it points to.
    host.player.reset();
    return 0;
}

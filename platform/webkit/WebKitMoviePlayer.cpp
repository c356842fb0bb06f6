#include "platform/webkit/WebKitMoviePlayer.h"

#include "client/bridge/BridgeTrace.h"
#include "platform/webkit/JavaScriptString.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/PlayerScheme.h"
#include "platform/webkit/PreferredLanguages.h"

#include <chrono>
#include <vector>
#include <webkit2/webkit2.h>

namespace pelmo {

namespace {

constexpr const char* kStateKey = "pelmo-movie-player";
constexpr gsize kMaximumRequestBytes = 16 * 1024 * 1024;
// One message of the page in the trace; a movie may write long errors.
constexpr size_t kMaximumPageMessageBytes = 4096;
// A web process that keeps dying is not restarted for ever.
constexpr int kMaximumRestarts = 3;

struct PendingCall {
    bool done = false;
    std::string answer;
};

// What an evaluation's callback needs, whether or not the player still exists.
struct Evaluation {
    std::shared_ptr<PendingCall> pending;
    BridgeTrace* traceAnswer = nullptr;
    // The answer is the page's timeline, one start-up step a line.
    BridgeTrace* traceTimeline = nullptr;
};

// The page's resources and marks, on the program's clock: the page's
// clock starts at performance.timeOrigin, in milliseconds of the epoch.
std::string PageTimelineScript() {
    using namespace std::chrono;
    const auto sinceStart = steady_clock::now() - BridgeTrace::ProgramStart();
    const auto programStart =
        duration_cast<milliseconds>((system_clock::now() - sinceStart).time_since_epoch());
    return "(() => { const at = (t) => Math.round(performance.timeOrigin + t - " +
           std::to_string(programStart.count()) +
           "); return performance.getEntries().map((e) => `page ${e.entryType} "
           "${e.name.replace(/^.*\\//, '')}: ${at(e.startTime)} to "
           "${at(e.startTime + e.duration)} ms`).join('\\n'); })()";
}

void TraceTimeline(BridgeTrace& trace, const std::string& timeline) {
    size_t begin = 0;
    while (begin < timeline.size()) {
        size_t end = timeline.find('\n', begin);
        if (end == std::string::npos)
            end = timeline.size();
        trace.StartupStep(std::string_view(timeline).substr(begin, end - begin));
        begin = end + 1;
    }
}

// The scheme handler's user data: the context may outlive the player.
struct SchemeTarget {
    WebKitMoviePlayer::State* state = nullptr;
};

} // namespace

struct WebKitMoviePlayer::State {
    MoviePlayerOptions options;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = nullptr;
    SchemeTarget* schemeTarget = nullptr;
    MovieCallHandler handler;
    bool pageReady = false;
    // The page's document is there, its scripts may still be running.
    bool pageCommitted = false;
    // Scripts given before the page runs, in order.
    std::vector<std::string> waitingScripts;
    // Inside a movie call the movie is blocked: host calls wait for its return.
    int movieCallDepth = 0;
    std::vector<std::string> deferredHostCalls;
    // The last movie and its play, to start again after a crash.
    std::vector<std::string> movieScripts;
    int restarts = 0;
    std::vector<std::weak_ptr<PendingCall>> pendingCalls;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool movieHasCalled = false;
};

namespace {

using State = WebKitMoviePlayer::State;

void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string answer;
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        answer = text;
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    if (error)
        g_error_free(error);
    if (evaluation->traceAnswer)
        evaluation->traceAnswer->HostAnswer(answer);
    if (evaluation->traceTimeline)
        TraceTimeline(*evaluation->traceTimeline, answer);
    if (evaluation->pending) {
        evaluation->pending->answer = std::move(answer);
        evaluation->pending->done = true;
    }
}

void RunScript(State& state, const std::string& script, std::unique_ptr<Evaluation> evaluation) {
    webkit_web_view_evaluate_javascript(state.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        state.cancellable, OnEvaluated, evaluation.release());
}

// A script for the page's document that runs once the page's own scripts
// have: given as soon as the document is there, it needs no second round
// through this process, which may then be busy sending the page's files.
std::string OncePageScriptsRun(const std::string& script) {
    return "(() => { const run = () => { " + script +
           "; }; if (window.pelmo) run(); else document.addEventListener('DOMContentLoaded', run, "
           "{ once: true }); })()";
}

void RunOrQueue(State& state, std::string script) {
    if (state.pageReady) {
        RunScript(state, script, std::make_unique<Evaluation>());
        return;
    }
    if (state.pageCommitted) {
        RunScript(state, OncePageScriptsRun(script), std::make_unique<Evaluation>());
        return;
    }
    state.waitingScripts.push_back(std::move(script));
}

bool IsPlayerPageShown(State& state) {
    const char* uri = webkit_web_view_get_uri(state.view);
    return uri && IsAllowedNavigation(uri);
}

void OnPageCommitted(State& state) {
    if (!IsPlayerPageShown(state))
        return;
    state.pageCommitted = true;
    std::vector<std::string> scripts;
    scripts.swap(state.waitingScripts);
    for (const std::string& script : scripts)
        RunScript(state, OncePageScriptsRun(script), std::make_unique<Evaluation>());
}

void FocusPlayer(State& state) {
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    if (state.pageReady)
        RunScript(state, "pelmo.focus()", std::make_unique<Evaluation>());
}

void RunDeferredHostCalls(State& state) {
    std::vector<std::string> calls;
    calls.swap(state.deferredHostCalls);
    for (const std::string& script : calls) {
        auto evaluation = std::make_unique<Evaluation>();
        evaluation->traceAnswer = state.options.trace;
        RunScript(state, script, std::move(evaluation));
    }
}

void ReleaseWaitingCalls(State& state) {
    for (const auto& weak : state.pendingCalls)
        if (auto pending = weak.lock())
            pending->done = true;
    state.pendingCalls.clear();
}

// --- the scheme ---------------------------------------------------------

void Refuse(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void FinishWithData(WebKitURISchemeRequest* request, GBytes* data, const char* mimeType) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mimeType);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mimeType);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void FinishWithBytes(WebKitURISchemeRequest* request, std::string bytes, const char* mimeType) {
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    FinishWithData(request, data, mimeType);
    g_bytes_unref(data);
}

std::optional<std::string> ReadBody(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body)
        return std::string();
    std::string text;
    char buffer[16384];
    std::optional<std::string> result;
    while (true) {
        const gssize count = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (count < 0 || text.size() + static_cast<gsize>(count) > kMaximumRequestBytes)
            break;
        if (count == 0) {
            result = std::move(text);
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    g_object_unref(body);
    return result;
}

void TraceFirstMovieCall(State& state) {
    state.movieHasCalled = true;
    state.options.startupTrace->StartupStep("first movie call");
    auto evaluation = std::make_unique<Evaluation>();
    evaluation->traceTimeline = state.options.startupTrace;
    RunScript(state, PageTimelineScript(), std::move(evaluation));
}

void AnswerMovieCall(State& state, WebKitURISchemeRequest* request) {
    const auto text = ReadBody(request);
    if (!text) {
        Refuse(request);
        return;
    }
    BridgeTrace* trace = state.options.trace;
    if (trace)
        trace->MovieCall(*text);
    if (!state.movieHasCalled && state.options.startupTrace)
        TraceFirstMovieCall(state);
    const std::weak_ptr<bool> alive = state.alive;
    // The handler may replace itself or end the player; keep what this call needs.
    const MovieCallHandler handler = state.handler;
    ++state.movieCallDepth;
    std::optional<std::string> reply;
    try {
        if (handler)
            reply = handler(*text);
    } catch (...) {
        // Nothing may unwind through WebKit's callback; the movie gets undefined.
        reply.reset();
    }
    if (trace)
        trace->Reply(reply);
    FinishWithBytes(request, reply.value_or(""), "text/plain; charset=utf-8");
    if (alive.expired())
        return;
    if (--state.movieCallDepth == 0)
        RunDeferredHostCalls(state);
}

// The file is mapped, not read: a font of many megabytes read into the heap
// stayed there after it was sent (glibc keeps such freed memory).
void AnswerFile(State& state, WebKitURISchemeRequest* request, std::string_view path) {
    const auto place = PlacePlayerFile(state.options.playerFolder, path);
    GMappedFile* file = place ? g_mapped_file_new(place->path.c_str(), FALSE, nullptr) : nullptr;
    if (!file) {
        Refuse(request);
        return;
    }
    GBytes* data = g_mapped_file_get_bytes(file);
    g_mapped_file_unref(file);
    if (state.options.startupTrace)
        state.options.startupTrace->StartupStep("player file served: " + std::string(path));
    FinishWithData(request, data, place->mimeType.c_str());
    g_bytes_unref(data);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    State* state = static_cast<SchemeTarget*>(data)->state;
    if (!state) {
        Refuse(request);
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* viewUri = webkit_web_view_get_uri(state->view);
    SchemeRequest facts;
    facts.fromPlayerView = webkit_uri_scheme_request_get_web_view(request) == state->view;
    facts.viewUri = viewUri ? viewUri : "";
    facts.uri = webkit_uri_scheme_request_get_uri(request);
    facts.method = method ? method : "";
    facts.origin = origin ? origin : "";
    switch (ClassifySchemeRequest(facts)) {
    case SchemeAnswer::MovieCall:
        AnswerMovieCall(*state, request);
        return;
    case SchemeAnswer::PlayerFile:
        AnswerFile(*state, request, PlayerPath(facts.uri));
        return;
    case SchemeAnswer::Refused:
        Refuse(request);
        return;
    }
}

// --- the view's signals ---------------------------------------------------

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && IsAllowedNavigation(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void TraceLoadEvent(State& state, WebKitLoadEvent event) {
    if (!state.options.startupTrace)
        return;
    const char* step = event == WEBKIT_LOAD_STARTED     ? "page load started"
                       : event == WEBKIT_LOAD_COMMITTED ? "page load committed"
                       : event == WEBKIT_LOAD_FINISHED  ? "page loaded"
                                                        : "page redirected";
    state.options.startupTrace->StartupStep(step);
}

// The page takes scripts once its own have run: the movie may start while
// the page's files (Ruffle's core) are still arriving, as in a plain page.
void MarkPageReady(State& state) {
    if (state.pageReady || !IsPlayerPageShown(state))
        return;
    state.pageReady = true;
    std::vector<std::string> scripts;
    scripts.swap(state.waitingScripts);
    for (const std::string& script : scripts)
        RunScript(state, script, std::make_unique<Evaluation>());
    FocusPlayer(state);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    State& state = *static_cast<State*>(data);
    TraceLoadEvent(state, event);
    if (event == WEBKIT_LOAD_STARTED) {
        state.pageReady = false;
        state.pageCommitted = false;
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED)
        OnPageCommitted(state);
    if (event == WEBKIT_LOAD_FINISHED)
        MarkPageReady(state);
}

void OnPageScriptsRun(WebKitUserContentManager*, gpointer, gpointer data) {
    State& state = *static_cast<State*>(data);
    if (state.options.startupTrace)
        state.options.startupTrace->StartupStep("page scripts run");
    MarkPageReady(state);
}

// Told by a script of the host's own once the page's scripts have run (at
// the end of the document, before the page's files have all arrived).
void AddPageScriptsRunMessage(WebKitUserContentManager* scripts, State& state) {
    g_signal_connect(scripts, "script-message-received::pageScriptsRun",
                     G_CALLBACK(OnPageScriptsRun), &state);
    webkit_user_content_manager_register_script_message_handler(scripts, "pageScriptsRun");
    WebKitUserScript* script =
        webkit_user_script_new("window.webkit.messageHandlers.pageScriptsRun.postMessage(0);",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
}

void ReportRestart(State& state, const std::string& reason) {
    if (state.options.playerTrace)
        state.options.playerTrace->PlayerRestart(reason);
    if (state.options.onRestart)
        state.options.onRestart(reason);
}

// The page and the movie start again; the movie's own state is lost.
void RestartPageAndMovie(State& state, const std::string& cause) {
    state.pageReady = false;
    state.pageCommitted = false;
    state.deferredHostCalls.clear();
    ReleaseWaitingCalls(state);
    if (state.restarts++ >= kMaximumRestarts) {
        ReportRestart(state, cause + ", not started again after " +
                                 std::to_string(kMaximumRestarts) + " restarts");
        return;
    }
    ReportRestart(state, cause + ", page and movie started again");
    state.waitingScripts = state.movieScripts;
    webkit_web_view_load_uri(state.view, std::string(kPlayerPageUri).c_str());
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    RestartPageAndMovie(*static_cast<State*>(data),
                        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                            ? "web process ended: memory limit"
                            : "web process ended");
}

// The page says that Ruffle has stopped for good (a trap in its
// WebAssembly), which leaves the movie as dead as a crashed web process.
void OnPlayerStopped(WebKitUserContentManager*, gpointer, gpointer data) {
    RestartPageAndMovie(*static_cast<State*>(data), "Ruffle stopped on a WebAssembly trap");
}

void OnPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    BridgeTrace* trace = static_cast<State*>(data)->options.playerTrace;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!trace || !jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    std::string message = text;
    g_free(text);
    if (message.size() > kMaximumPageMessageBytes) {
        size_t end = kMaximumPageMessageBytes;
        while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
            --end; // not inside a character
        message.resize(end);
    }
    trace->PlayerMessage(message);
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    return TRUE;
}

void OnToplevelActive(GObject* window, GParamSpec*, gpointer view) {
    if (!gtk_window_is_active(GTK_WINDOW(window)))
        return;
    if (auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), kStateKey)))
        FocusPlayer(*state);
}

void OnHierarchyChanged(GtkWidget* view, GtkWidget* previousToplevel, gpointer) {
    if (previousToplevel && GTK_IS_WINDOW(previousToplevel))
        g_signal_handlers_disconnect_by_func(previousToplevel,
                                             reinterpret_cast<gpointer>(OnToplevelActive), view);
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(toplevel))
        return;
    g_signal_connect_object(toplevel, "notify::is-active", G_CALLBACK(OnToplevelActive), view,
                            GConnectFlags(0));
    // A page that ran before the view had its window gets the keyboard now.
    auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), kStateKey));
    if (state && state->pageReady)
        FocusPlayer(*state);
}

WebKitWebContext* NewContext(const MoviePlayerOptions& options) {
    WebKitWebsiteDataManager* data =
        options.dataFolder.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", options.dataFolder.c_str(),
                                              "base-cache-directory",
                                              (options.dataFolder + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Course files come from the local server, which always has them fresh.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::vector<std::string> localeNames;
    for (const char* const* name = g_get_language_names(); *name; ++name)
        localeNames.emplace_back(*name);
    const std::vector<std::string> languages = PreferredLanguages(localeNames);
    std::vector<const char*> list;
    for (const std::string& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
    return context;
}

void ConfigureView(WebKitWebView* view, const MoviePlayerOptions& options) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Ruffle draws into a 2D canvas (see the page), which WebKit paints on
    // the CPU: on the software GL of most school PCs this costs a fraction
    // of compositing through GL (bench/player.sh).
    webkit_settings_set_hardware_acceleration_policy(
        settings, options.glCompositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Movies speak and play sounds from the start, as in the Flash control.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, options.movieSound);
    // Ruffle fetches the movie and its files from the local server, which
    // answers without CORS headers; no other address gets this. The pattern
    // cannot name a port (one that does matches nothing): the page's
    // Content-Security-Policy keeps requests to the local server's own port.
    const char* localServer[] = {"http://127.0.0.1/*", nullptr};
    webkit_web_view_set_cors_allowlist(view, localServer);
}

} // namespace

std::unique_ptr<WebKitMoviePlayer> WebKitMoviePlayer::Create(const MoviePlayerOptions& options) {
    if (!ReadPlayerFile(options.playerFolder, "/index.html"))
        return nullptr;
    auto state = std::make_unique<State>();
    state->options = options;
    state->cancellable = g_cancellable_new();
    state->context = NewContext(options);
    state->schemeTarget = new SchemeTarget{state.get()};
    webkit_web_context_register_uri_scheme(
        state->context, kPlayerSchemeName, OnSchemeRequest, state->schemeTarget,
        [](gpointer target) { delete static_cast<SchemeTarget*>(target); });
    if (options.startupTrace)
        g_signal_connect(state->context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer trace) {
                             static_cast<BridgeTrace*>(trace)->StartupStep("web process starts");
                         }),
                         options.startupTrace);

    // Sound from the start, as in the Flash control: WebKit's default lets
    // only silent media start by themselves and keeps Ruffle's audio
    // context suspended until the pupil clicks.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context,
                                               "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_ref_sink(state->view);
    ConfigureView(state->view, options);
    g_object_set_data(G_OBJECT(state->view), kStateKey, state.get());
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(OnDecidePolicy), state.get());
    g_signal_connect(state->view, "load-changed", G_CALLBACK(OnLoadChanged), state.get());
    g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated),
                     state.get());
    g_signal_connect(state->view, "context-menu", G_CALLBACK(OnContextMenu), state.get());
    WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(state->view);
    g_signal_connect(scripts, "script-message-received::playerStopped", G_CALLBACK(OnPlayerStopped),
                     state.get());
    webkit_user_content_manager_register_script_message_handler(scripts, "playerStopped");
    AddPageScriptsRunMessage(scripts, *state);
    // The page forwards its console only when someone reads it.
    if (options.playerTrace) {
        g_signal_connect(scripts, "script-message-received::playerLog", G_CALLBACK(OnPageMessage),
                         state.get());
        webkit_user_content_manager_register_script_message_handler(scripts, "playerLog");
    }
    g_signal_connect(state->view, "hierarchy-changed", G_CALLBACK(OnHierarchyChanged), state.get());
    gtk_widget_set_can_focus(GTK_WIDGET(state->view), TRUE);
    gtk_widget_show(GTK_WIDGET(state->view));
    webkit_web_view_load_uri(state->view, std::string(kPlayerPageUri).c_str());
    return std::unique_ptr<WebKitMoviePlayer>(new WebKitMoviePlayer(std::move(state)));
}

WebKitMoviePlayer::WebKitMoviePlayer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

WebKitMoviePlayer::~WebKitMoviePlayer() {
    State& state = *m_state;
    state.alive.reset();
    ReleaseWaitingCalls(state);
    g_cancellable_cancel(state.cancellable);
    state.schemeTarget->state = nullptr;
    g_signal_handlers_disconnect_by_data(state.view, &state);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(state.view),
                                         &state);
    g_object_set_data(G_OBJECT(state.view), kStateKey, nullptr);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(state.view));
    if (GTK_IS_WINDOW(toplevel))
        g_signal_handlers_disconnect_by_func(toplevel, reinterpret_cast<gpointer>(OnToplevelActive),
                                             state.view);
    gtk_widget_destroy(GTK_WIDGET(state.view));
    g_object_unref(state.view);
    g_object_unref(state.context);
    g_object_unref(state.cancellable);
}

GtkWidget* WebKitMoviePlayer::Widget() const {
    return GTK_WIDGET(m_state->view);
}

void WebKitMoviePlayer::SetMovieCallHandler(MovieCallHandler handler) {
    m_state->handler = std::move(handler);
}

void WebKitMoviePlayer::Focus() {
    FocusPlayer(*m_state);
}

bool WebKitMoviePlayer::IsPageReady() const {
    return m_state->pageReady;
}

void WebKitMoviePlayer::LoadMovie(int layer, const std::string& address) {
    if (layer != 0)
        return;
    const std::string script = "pelmo.load(" + JavaScriptString(address) + ")";
    m_state->movieScripts = {script};
    if (m_state->options.startupTrace)
        m_state->options.startupTrace->StartupStep(m_state->pageReady || m_state->pageCommitted
                                                       ? "movie handed to the page"
                                                       : "movie waits for the page");
    RunOrQueue(*m_state, script);
}

void WebKitMoviePlayer::Play() {
    if (m_state->movieScripts.size() == 1)
        m_state->movieScripts.push_back("pelmo.play()");
    RunOrQueue(*m_state, "pelmo.play()");
}

std::string WebKitMoviePlayer::CallFunction(const std::string& request) {
    State& state = *m_state;
    BridgeTrace* trace = state.options.trace;
    if (trace)
        trace->HostCall(request);
    const std::string script = "pelmo.callMovie(" + JavaScriptString(request) + ")";
    if (!state.pageReady) {
        if (trace)
            trace->HostAnswer("");
        return "";
    }
    if (state.movieCallDepth > 0) {
        state.deferredHostCalls.push_back(script);
        return "";
    }
    auto evaluation = std::make_unique<Evaluation>();
    evaluation->pending = std::make_shared<PendingCall>();
    const std::shared_ptr<PendingCall> pending = evaluation->pending;
    std::erase_if(state.pendingCalls, [](const auto& weak) { return weak.expired(); });
    state.pendingCalls.push_back(pending);
    RunScript(state, script, std::move(evaluation));

    // The answer comes back through the main loop; the player may be gone
    // when it does, so nothing below touches it.
    GMainContext* loop = g_main_context_ref_thread_default();
    while (!pending->done)
        g_main_context_iteration(loop, TRUE);
    g_main_context_unref(loop);
    if (trace)
        trace->HostAnswer(pending->answer);
    return pending->answer;
}

} // namespace pelmo

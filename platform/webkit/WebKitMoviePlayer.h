#pragma once

#include "client/bridge/MoviePlayer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace pelmo {

class BridgeTrace;

struct MoviePlayerOptions {
    // The host page, its scripts and Ruffle; see InstalledPlayerFolder.
    std::string playerFolder;
    // Where the movies' local storage (Flash shared objects) is kept; empty:
    // in memory for this run only.
    std::string dataFolder;
    // Every movie call, reply and host call goes here when set; it outlives
    // the player.
    BridgeTrace* trace = nullptr;
    // The page's console errors and warnings (the movie's script errors) and
    // the player's restarts go here when set; may be the same as `trace`.
    BridgeTrace* playerTrace = nullptr;
    // The steps of the start-up (web process, page, files served, movie
    // handed over, first movie call and the page's own timeline) go here
    // when set.
    BridgeTrace* startupTrace = nullptr;
    // Told why whenever the page and the movie start again (or no longer do),
    // for the run log.
    std::function<void(const std::string& reason)> onRestart;
    // WebKit composites the page through GL; off (the player's choice), it
    // paints on the CPU, far cheaper on software GL. For comparisons.
    bool glCompositing = false;
    // Off where nothing can play sound: the page then has no Web Audio, and
    // Ruffle plays the movies' sounds nowhere, quietly. On, WebKit's audio
    // output with no device and no sound server fills standard error.
    bool movieSound = true;
};

// The movie player on Linux: a WebKitGTK web view showing the player host
// page, which runs Ruffle. Main thread only.
//
// Movie calls arrive on the main thread while the movie waits (a synchronous
// request of the page to the player's URI scheme) and go to the handler.
// CallFunction waits for the movie's answer by iterating the main loop: other
// events, movie calls among them, are handled meanwhile. A host call made
// during a movie call cannot wait (the movie is blocked in that call): it
// runs when the movie's script returns, and its answer is "".
//
// When the web process ends (a crash, memory), the page and the last movie
// start again, a few times per run; the movie's own state is lost.
class WebKitMoviePlayer final : public IMoviePlayer {
public:
    // Nothing when the player folder holds no page.
    static std::unique_ptr<WebKitMoviePlayer> Create(const MoviePlayerOptions& options);
    ~WebKitMoviePlayer() override;
    WebKitMoviePlayer(const WebKitMoviePlayer&) = delete;
    WebKitMoviePlayer& operator=(const WebKitMoviePlayer&) = delete;

    // The web view, for the window to place; the player keeps its own
    // reference and destroys it with itself.
    GtkWidget* Widget() const;

    void SetMovieCallHandler(MovieCallHandler handler);

    // Gives the keyboard to the movie. Done by the player itself after the
    // movie loads and whenever its window becomes active.
    void Focus();

    // True once the host page runs; commands given before wait for it.
    bool IsPageReady() const;

    // Layer 0 is the main movie; other layers are not supported and ignored.
    void LoadMovie(int layer, const std::string& address) override;
    void Play() override;
    std::string CallFunction(const std::string& request) override;

    struct State;

private:
    explicit WebKitMoviePlayer(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace pelmo

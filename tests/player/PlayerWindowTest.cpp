// The movie player in a real window: the real web view, the real Ruffle, the
// movies served by a real HTTP server.
#include "client/bridge/BridgeTrace.h"
#include "client/bridge/MovieCall.h"
#include "platform/webkit/JavaScriptEngineOptions.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/WebKitMoviePlayer.h"
#include "tests/player/PlayerTestMovies.h"
#include "tests/support/ContentSite.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <regex>
#include <webkit2/webkit2.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// Ruffle compiles a 14 MB WebAssembly core on every start; a loaded machine
// needs a while.
constexpr auto kStartTimeout = 90s;

std::string Invoke(const std::string& name, const std::string& arguments) {
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + arguments +
           "</arguments></invoke>";
}

std::string CallName(const std::string& request) {
    static const std::regex name("^<invoke name=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(request, match, name) ? match[1].str() : "";
}

bool RunMainLoopUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class PlayerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        SetJavaScriptEngineOptions();
        gtk_init(nullptr, nullptr);
        std::filesystem::create_directories(m_siteFolder.Path() / "www");
        for (const auto& folder : TestMovieFolders())
            for (const auto& movie : std::filesystem::directory_iterator(folder))
                if (movie.path().extension() == ".swf")
                    std::filesystem::copy(movie.path(),
                                          m_siteFolder.Path() / "www" / movie.path().filename());
        m_site.emplace(m_siteFolder.Path() / "www");
        ASSERT_TRUE(m_site->IsRunning());

        MoviePlayerOptions options;
        options.playerFolder = InstalledPlayerFolder();
        options.trace = &m_trace;
        options.dataFolder = DataFolder();
        m_player = WebKitMoviePlayer::Create(options);
        ASSERT_TRUE(m_player);
        m_player->SetMovieCallHandler([this](const std::string& request) {
            m_calls.push_back(request);
            if (m_onCall)
                m_onCall(request);
            const auto reply = m_replies.find(CallName(request));
            return reply == m_replies.end() ? std::nullopt
                                            : std::optional<std::string>(reply->second);
        });
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 400, 300);
        gtk_container_add(GTK_CONTAINER(m_window), m_player->Widget());
        gtk_widget_show_all(m_window);
    }

    virtual std::string DataFolder() { return ""; }

    void TearDown() override {
        m_player.reset();
        if (m_window)
            gtk_widget_destroy(m_window);
        RunMainLoopUntil(100ms, [] { return false; });
    }

    void Play(const std::string& movie) {
        m_player->LoadMovie(0, m_site->BaseUrl() + movie);
        m_player->Play();
    }

    bool WaitForCall(const std::string& request,
                     std::chrono::milliseconds timeout = kStartTimeout) {
        return RunMainLoopUntil(timeout, [&] { return IndexOf(request) >= 0; });
    }

    int IndexOf(const std::string& request) const {
        for (size_t i = 0; i < m_calls.size(); ++i)
            if (m_calls[i] == request)
                return static_cast<int>(i);
        return -1;
    }

    std::string CallsText() const {
        std::string text;
        for (const auto& call : m_calls)
            text += call + "\n";
        return text;
    }

    WebKitWebView* View() const { return WEBKIT_WEB_VIEW(m_player->Widget()); }

    TempDir m_siteFolder;
    std::optional<ContentSite> m_site;
    std::vector<std::string> m_traceLines;
    BridgeTrace m_trace{[this](const std::string& line) { m_traceLines.push_back(line); }};
    std::unique_ptr<WebKitMoviePlayer> m_player;
    GtkWidget* m_window = nullptr;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string> m_replies;
    std::function<void(const std::string&)> m_onCall;
};

TEST_F(PlayerWindowTest, MovieCallsOfEveryTypeArriveAsTheControlsTextsAndRepliesReachTheMovie) {
    m_replies = {
        {"valueString", "<string>client</string>"},
        {"valueMarkup", "<string>中文 &amp; &lt;b&gt; \"q\"</string>"},
        // The client writes run-time names unescaped.
        {"valueInt", "<string>R&D</string>"},
        {"valueNegative", "<number>5</number>"},
        {"valueFraction", "<true/>"},
        {"valueTrue", "<array><property id=\"0\"><string>x</string></property></array>"},
        {"valueEmpty", "<string>0</string>"},
    };
    Play("calls.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();

    const std::vector<std::string> expected = {
        Invoke("valueString", "<string>hello</string>"),
        Invoke("report", "<string>valueString</string><string>client</string>"),
        Invoke("valueMarkup", "<string>中文 &lt;b&gt;&amp;amp;&lt;/b&gt; &lt;&amp;&gt; \"quoted\" "
                              "'single'</string>"),
        Invoke("report", "<string>valueMarkup</string><string>中文 &amp; &lt;b&gt; \"q\"</string>"),
        Invoke("valueInt", "<number>42</number>"),
        Invoke("report", "<string>valueInt</string><string>R&amp;D</string>"),
        Invoke("valueNegative", "<number>-7</number>"),
        Invoke("report", "<string>valueNegative</string><number>5</number>"),
        Invoke("valueFraction", "<number>3.25</number>"),
        Invoke("report", "<string>valueFraction</string><true/>"),
        Invoke("valueTrue", "<true/>"),
        Invoke("report", "<string>valueTrue</string><array><property "
                         "id=\"0\"><string>x</string></property></array>"),
        Invoke("valueFalse", "<false/>"),
        // No reply: the movie's call is undefined.
        Invoke("report", "<string>valueFalse</string><undefined/>"),
        Invoke("valueNull", "<null/>"),
        Invoke("report", "<string>valueNull</string><undefined/>"),
        Invoke("valueUndefined", "<undefined/>"),
        Invoke("report", "<string>valueUndefined</string><undefined/>"),
        Invoke("valueArray",
               "<array><property id=\"0\"><string>one</string></property><property "
               "id=\"1\"><number>2</number></property><property id=\"2\"><true/></property>"
               "<property id=\"3\"><null/></property><property id=\"4\"><array><property "
               "id=\"0\"><string>nested</string></property></array></property></array>"),
        Invoke("report", "<string>valueArray</string><undefined/>"),
        Invoke("valueObject", "<object><property id=\"count\"><number>3</number></property>"
                              "<property id=\"name\"><string>pelmo</string></property>"
                              "<property id=\"ok\"><false/></property></object>"),
        Invoke("report", "<string>valueObject</string><undefined/>"),
        Invoke("valueEmpty", "<string></string>"),
        Invoke("report", "<string>valueEmpty</string><string>0</string>"),
        Invoke("valueMany", "<string>a</string><number>1</number><true/><null/>"),
        Invoke("ready", ""),
    };
    EXPECT_EQ(m_calls, expected);

    // Every text crossed the trace: calls, and replies or their absence.
    ASSERT_GE(m_traceLines.size(), 2 * expected.size());
    EXPECT_TRUE(std::regex_match(m_traceLines[0], std::regex(R"(\[ *\d+ ms\] movie call: .*)")))
        << m_traceLines[0];
    EXPECT_EQ(m_traceLines[0].substr(m_traceLines[0].find("] ") + 2), "movie call: " + expected[0]);
    EXPECT_EQ(m_traceLines[1].substr(m_traceLines[1].find("] ") + 2),
              "reply: <string>client</string>");
}

TEST_F(PlayerWindowTest, NamesThatMeanSomethingInThePageReachTheClientAndRunNothing) {
    Play("names.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    EXPECT_EQ(m_calls, (std::vector<std::string>{
                           Invoke("alert", "<string>x</string>"),
                           Invoke("pelmo.focus", "<string>x</string>"),
                           Invoke("document.title='owned';String", "<string>x</string>"),
                           Invoke("1)(0);document.title='owned';(String", "<string>x</string>"),
                           Invoke("ready", ""),
                       }));
    EXPECT_STRNE(webkit_web_view_get_title(View()), "owned");
}

TEST_F(PlayerWindowTest, HostCallsReachCallbacksAndAnswerWithTheMoviesText) {
    Play("calls.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();

    const std::string answer = m_player->CallFunction(
        "<invoke name='echo' returntype='xml'><arguments><string>中文 &amp; &lt;b&gt; "
        "R&amp;D</string></arguments></invoke>");
    EXPECT_EQ(answer, "<string>中文 &amp; &lt;b&gt; R&amp;D</string>");
    EXPECT_EQ(m_calls.back(), Invoke("echoed", "<string>中文 &amp; &lt;b&gt; R&amp;D</string>"));

    EXPECT_EQ(m_player->CallFunction(FormatHostCall("pelmoNoSuchCallback", "x")), "");
    const std::vector<std::string> lastTrace(m_traceLines.end() - 2, m_traceLines.end());
    EXPECT_TRUE(std::regex_match(
        lastTrace[0],
        std::regex(
            R"(\[ *\d+ ms\] host call: <invoke name='pelmoNoSuchCallback' returntype='xml'><arguments><string>x</string></arguments></invoke>)")))
        << lastTrace[0];
    EXPECT_TRUE(std::regex_match(lastTrace[1], std::regex(R"(\[ *\d+ ms\] host answer: )")))
        << lastTrace[1];

    // The control's request form straight from the bridge: UPOK with "".
    OnUploadFinished(*m_player, 1, 0);
    // Ruffle hands an AVM1 movie before SWF 9 a blank string as "null", as
    // Flash Player did; calls.swf is SWF 8.
    EXPECT_EQ(m_calls.back(), Invoke("upok", "<string>null</string><string>string</string>"));
}

TEST_F(PlayerWindowTest, UploadFinishedGivesTheMoviesUpokOneEmptyString) {
    // Before the page runs there is nobody to call: no answer, no wait.
    ASSERT_FALSE(m_player->IsPageReady());
    EXPECT_EQ(m_player->CallFunction(FormatHostCall("UPOK", "")), "");
    Play("upok.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    OnUploadFinished(*m_player, 0, 0);
    OnUploadFinished(*m_player, 1, 0);
    EXPECT_EQ(m_calls, (std::vector<std::string>{
                           Invoke("ready", ""),
                           Invoke("upok", "<string></string><string>string</string>"),
                       }));
}

TEST_F(PlayerWindowTest, AHostCallDuringAMovieCallRunsWhenTheMoviesScriptReturns) {
    std::string answerDuringCall = "unset";
    m_onCall = [&](const std::string& request) {
        if (CallName(request) == "valueString")
            answerDuringCall = m_player->CallFunction(FormatHostCall("echo", "inside"));
    };
    Play("calls.swf");
    ASSERT_TRUE(WaitForCall(Invoke("echoed", "<string>inside</string>"))) << CallsText();
    EXPECT_EQ(answerDuringCall, "");
    EXPECT_GT(IndexOf(Invoke("echoed", "<string>inside</string>")), IndexOf(Invoke("ready", "")))
        << CallsText();
}

TEST_F(PlayerWindowTest, NavigationAwayAndNewWindowsAreRefused) {
    m_site->Publish("elsewhere.html", "<title>elsewhere</title>");
    Play("names.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    const std::string elsewhere = m_site->BaseUrl() + "elsewhere.html";
    const std::string script = "location.href = '" + elsewhere + "'; window.open('" + elsewhere +
                               "'); document.body.innerHTML += '<iframe src=\"" + elsewhere +
                               "\"></iframe>'; 0";
    webkit_web_view_evaluate_javascript(View(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    webkit_web_view_load_uri(View(), elsewhere.c_str());
    RunMainLoopUntil(2s, [] { return false; });
    EXPECT_STREQ(webkit_web_view_get_uri(View()), "pelmo://player/index.html");
    EXPECT_EQ(m_site->RequestLog().find("elsewhere"), std::string::npos) << m_site->RequestLog();
}

TEST_F(PlayerWindowTest, TheBridgeRefusesRequestsFromAnotherOrigin) {
    // A page of the local server, in a second view of the player's own web
    // context, posts a movie call to the bridge and asks for the player page.
    m_site->Publish("other.html", R"(<script>
const results = [];
function post(name) {
  try {
    const request = new XMLHttpRequest();
    request.open("POST", "pelmo://player/bridge", false);
    request.send('<invoke name="' + name + '" returntype="xml"><arguments></arguments></invoke>');
    return "answered:" + request.status;
  } catch (error) { return "refused"; }
}
results.push(post("fromOtherOrigin"));
fetch("pelmo://player/index.html").then(() => "answered", () => "refused")
  .then((page) => { results.push(page); document.title = results.join(" "); });
</script>)");
    Play("names.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();

    auto* other = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                               webkit_web_view_get_context(View()), nullptr));
    g_object_ref_sink(other);
    webkit_web_view_load_uri(other, (m_site->BaseUrl() + "other.html").c_str());
    ASSERT_TRUE(RunMainLoopUntil(30s, [&] {
        const char* title = webkit_web_view_get_title(other);
        return title && std::string(title).find(' ') != std::string::npos;
    }));
    EXPECT_STREQ(webkit_web_view_get_title(other), "refused refused");
    EXPECT_EQ(IndexOf(Invoke("fromOtherOrigin", "")), -1) << CallsText();
    g_object_unref(other);
}

TEST_F(PlayerWindowTest, AfterTheWebProcessEndsThePageAndTheMovieStartAgain) {
    Play("upok.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    webkit_web_view_terminate_web_process(View());
    m_calls.clear();
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    OnUploadFinished(*m_player, 1, 0);
    EXPECT_EQ(m_calls.back(), Invoke("upok", "<string></string><string>string</string>"));
}

TEST_F(PlayerWindowTest, WhenRuffleStopsOnATrapThePageAndTheMovieStartAgain) {
    Play("upok.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    auto throwInPage = [this](const char* error) {
        const std::string script = std::string("setTimeout(() => { throw new ") + error + "; })";
        webkit_web_view_evaluate_javascript(View(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    };
    // Any other error of the page leaves the movie running.
    m_calls.clear();
    throwInPage("Error('not a trap')");
    OnUploadFinished(*m_player, 1, 0);
    ASSERT_TRUE(WaitForCall(Invoke("upok", "<string></string><string>string</string>")))
        << CallsText();
    EXPECT_EQ(IndexOf(Invoke("ready", "")), -1) << CallsText();

    throwInPage("WebAssembly.RuntimeError('unreachable')");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
}

// Movies keep their shared objects across runs when the player has a folder
// for them, as they did in the Flash control.
class PlayerWithStorageTest : public PlayerWindowTest {
protected:
    std::string DataFolder() override { return m_storage / "player"; }

    TempDir m_storage;
};

TEST_F(PlayerWithStorageTest, PlaysWithItsDataKeptInTheFolder) {
    Play("upok.swf");
    ASSERT_TRUE(WaitForCall(Invoke("ready", ""))) << CallsText();
    OnUploadFinished(*m_player, 1, 0);
    EXPECT_EQ(m_calls.back(), Invoke("upok", "<string></string><string>string</string>"));
    EXPECT_TRUE(std::filesystem::is_directory(m_storage.Path() / "player"));
}

} // namespace
} // namespace pelmo

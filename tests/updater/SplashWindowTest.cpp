// The real splash window on a private Xvfb display, driven with xdotool and
// judged by pixels of root-window screenshots.

#include "tests/net/FaultSite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeadAddress.h"
#include "tests/support/WaitUntil.h"
#include "tests/updater/Deployment.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace pelmo;
using namespace std::chrono_literals;

namespace {

struct Pixel {
    int r, g, b;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

bool IsRed(Pixel p) {
    return p.r > 200 && p.g < 120 && p.b < 120;
}
bool IsGreen(Pixel p) {
    return p.g > p.r + 40 && p.g > p.b + 40;
}
bool IsGrey(Pixel p) {
    return std::abs(p.r - p.g) < 20 && std::abs(p.g - p.b) < 20 && p.r > 120;
}
// The notice's dark green ground.
bool IsNoticeGround(Pixel p) {
    return p.r < 60 && p.g > 70 && p.g < 120 && p.b < 70;
}

std::vector<std::string> Output(const std::vector<std::string>& argv) {
    ChildProcess process(argv, {.captureOutput = true});
    std::vector<std::string> lines;
    while (auto line = process.ReadLine(20s))
        lines.push_back(*line);
    process.WaitForExit(10s);
    return lines;
}

void Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Output(argv);
}

// One screenshot of the window's rectangle.
class Screenshot {
public:
    Screenshot(const std::filesystem::path& file, int left, int top) : m_left(left), m_top(top) {
        Output({"import", "-window", "root", file.string()});
        m_surface = cairo_image_surface_create_from_png(file.c_str());
    }
    ~Screenshot() { cairo_surface_destroy(m_surface); }
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    bool IsValid() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
    // The pixel at window coordinates.
    Pixel At(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        int stride = cairo_image_surface_get_stride(m_surface);
        uint32_t value;
        std::memcpy(&value, data + (m_top + y) * stride + (m_left + x) * 4, 4);
        return {static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                static_cast<int>(value & 255)};
    }

private:
    cairo_surface_t* m_surface;
    int m_left, m_top;
};

// Where seedling i (0..9) has its stem, in window pixels.
int SeedlingX(int i) {
    return static_cast<int>(std::lround(2 + 48.8 * (i + 0.5)));
}
constexpr int kStemY = 263 + 50;
// Inside the highlight's red face, clear of its cross.
constexpr int kCloseProbeX = 450, kCloseProbeY = 33;
constexpr int kNoticeProbeX = 106, kNoticeProbeY = 339;

class SplashWindowTest : public testing::Test {
protected:
    // The settings file comes slowly, so the window is found before it closes.
    SplashWindowTest() : m_site("location = /pelmocfg.xml { limit_rate 1k; }") {
        m_site.InstallUpdater();
        m_site.ExportEnvironment();
        m_site.InstallClient(Deployment::StandInClient("old"));
        m_site.WriteLocalCopy("1005");
    }
    ~SplashWindowTest() override {
        if (m_updater)
            m_updater->Stop();
    }

    // The updater against a content site that keeps the check waiting.
    void StartWithSlowSite() {
        m_fault.emplace(m_site.Work() / "fault");
        ASSERT_TRUE(m_fault->IsRunning());
        Start(m_fault->Url() + "slow/100000/100/");
    }
    void Start(const std::string& contentUrl = {}) {
        m_updater.emplace(m_site.UpdaterCommand({}, contentUrl));
        auto ids =
            Output({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^pelmoupdate$"});
        ASSERT_FALSE(ids.empty());
        m_window = ids.front();
        for (const std::string& line :
             Output({"xdotool", "getwindowgeometry", "--shell", m_window})) {
            auto equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            std::string name = line.substr(0, equals);
            int value = std::stoi(line.substr(equals + 1));
            if (name == "X")
                m_left = value;
            else if (name == "Y")
                m_top = value;
            else if (name == "WIDTH")
                m_width = value;
            else if (name == "HEIGHT")
                m_height = value;
        }
    }
    std::unique_ptr<Screenshot> Shoot() {
        auto shot = std::make_unique<Screenshot>(m_site.Work() / "shot.png", m_left, m_top);
        EXPECT_TRUE(shot->IsValid());
        return shot;
    }
    void MovePointer(int x, int y) {
        Xdotool({"mousemove", "--window", m_window, std::to_string(x), std::to_string(y)});
    }
    void ClickAt(int x, int y) {
        MovePointer(x, y);
        Xdotool({"click", "1"});
    }
    // Waits for a redraw that shows what `shows` looks for.
    template <typename Shows> bool EventuallyShows(Shows shows) {
        return WaitUntil(3s, [&] { return shows(*Shoot()); });
    }
    bool StaysOpen(std::chrono::milliseconds time) {
        return !WaitUntil(time, [&] { return m_updater->HasExited(); });
    }

    Deployment m_site;
    std::optional<FaultSite> m_fault;
    std::optional<ChildProcess> m_updater;
    std::string m_window;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};

} // namespace

TEST_F(SplashWindowTest, IsTheBackgroundsSizeAndLightsTheCloseButtonOnlyInsideItsArea) {
    StartWithSlowSite();
    EXPECT_EQ(m_width, 506);
    EXPECT_EQ(m_height, 389);
    struct Case {
        int x, y;
        bool lit;
    };
    const Case cases[] = {
        {430, 45, true}, {429, 45, false}, {470, 45, true}, {471, 45, false},
        {450, 21, true}, {450, 20, false}, {450, 70, true}, {450, 71, false},
    };
    for (const Case& c : cases) {
        MovePointer(c.x, c.y);
        bool shown = EventuallyShows([&](const Screenshot& shot) {
            return IsRed(shot.At(kCloseProbeX, kCloseProbeY)) == c.lit;
        });
        EXPECT_TRUE(shown) << c.x << "," << c.y << " " << Shoot()->At(kCloseProbeX, kCloseProbeY);
    }
}

TEST_F(SplashWindowTest, TheSeedlingsTurnGreenOneAfterAnotherFromOneToTen) {
    StartWithSlowSite();
    MovePointer(20, 20);
    std::set<int> seen;
    auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(seen.contains(1) && seen.contains(10))) {
        auto shot = Shoot();
        int green = 0;
        bool prefix = true;
        for (int i = 0; i < 10; ++i) {
            Pixel stem = shot->At(SeedlingX(i), kStemY);
            if (IsGreen(stem)) {
                prefix = prefix && green == i;
                ++green;
            } else {
                EXPECT_TRUE(IsGrey(stem)) << "seedling " << i << " " << stem;
            }
        }
        EXPECT_TRUE(prefix) << "green seedlings out of order";
        EXPECT_GE(green, 1);
        seen.insert(green);
    }
    EXPECT_TRUE(seen.contains(1)) << "step 1 never seen";
    EXPECT_TRUE(seen.contains(10)) << "step 10 never seen";
}

TEST_F(SplashWindowTest, TheNetworkNoticeShowsOnlyAfterAFailedCheck) {
    StartWithSlowSite();
    MovePointer(20, 20);
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(IsNoticeGround(Shoot()->At(kNoticeProbeX, kNoticeProbeY)));
    m_updater->Stop();

    DeadAddress dead;
    Start(dead.BaseUrl());
    EXPECT_TRUE(EventuallyShows([](const Screenshot& shot) {
        return IsNoticeGround(shot.At(kNoticeProbeX, kNoticeProbeY));
    }));
    // The animation goes on and the window stays.
    EXPECT_TRUE(StaysOpen(1s));
}

TEST_F(SplashWindowTest, OnlyAClickInTheCloseAreaEndsTheProgramEvenDuringTheCheck) {
    StartWithSlowSite();
    ClickAt(429, 45);
    ClickAt(200, 200);
    EXPECT_TRUE(StaysOpen(1s));
    ClickAt(470, 70);
    EXPECT_TRUE(WaitUntil(5s, [&] { return m_updater->HasExited(); }));
    EXPECT_EQ(m_updater->WaitForExit(1s), 0);
    EXPECT_FALSE(std::filesystem::exists(m_site.StartLog()));
}

TEST_F(SplashWindowTest, EscapeAndEnterDoNotCloseIt) {
    StartWithSlowSite();
    Xdotool({"windowfocus", "--sync", m_window});
    Xdotool({"key", "Escape", "Return", "KP_Enter"});
    EXPECT_TRUE(StaysOpen(1500ms));
}

TEST_F(SplashWindowTest, WithEqualVersionsTheClientStartsAndTheWindowCloses) {
    m_site.PublishFile("pelmocfg.xml", Deployment::SettingsFile("1005") + "<!--" +
                                           std::string(3000, ' ') + "-->\n");
    Start();
    EXPECT_TRUE(WaitUntil(15s, [&] { return m_updater->HasExited(); }));
    EXPECT_EQ(m_updater->WaitForExit(1s), 0);
    EXPECT_TRUE(WaitUntil(5s, [&] { return ReadWholeFile(m_site.StartLog()) == "old\n"; }));
    EXPECT_TRUE(Output({"xdotool", "search", "--onlyvisible", "--name", "^pelmoupdate$"}).empty());
}

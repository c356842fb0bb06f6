// The player as the pupil meets it: pelmo-player-host in a window, keys typed
// with xdotool, the screen read with ImageMagick.
#include "tests/player/PlayerTestMovies.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ContentSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 90s;
const std::string kWindowTitle = "^pelmo player test$";

// The command's standard output, trailing line feed removed.
std::string Output(const std::string& command) {
    // Stays empty when the command cannot be started; the exit status is not looked at.
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

class PlayerDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_folder.Path() / "www");
        for (const auto& folder : TestMovieFolders())
            for (const auto& movie : std::filesystem::directory_iterator(folder))
                if (movie.path().extension() == ".swf")
                    std::filesystem::copy(movie.path(),
                                          m_folder.Path() / "www" / movie.path().filename());
        m_site.emplace(m_folder.Path() / "www");
        ASSERT_TRUE(m_site->IsRunning());
    }

    void StartHost(const std::string& movie, const std::string& size,
                   std::vector<std::string> extra = {}) {
        // The options come first and the movie's address last: "keys.swf" with "400x300" gives
        // "--size 400x300" and then the site's address of keys.swf. Standard error goes to a file
        // in the test's folder, where the trace tests read it.
        std::vector<std::string> argv = {PELMO_TEST_BINARY_DIR "/bin/pelmo-player-host", "--size",
                                         size};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(m_site->BaseUrl() + movie);
        m_host.emplace(argv, ChildProcess::Options{.captureOutput = true,
                                                   .errorFile = m_folder.Path() / "stderr"});
        ASSERT_TRUE(m_host->Started());
    }

    // Reads the host's lines until one equals `line`; the lines read are kept.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = kStartTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto next = m_host->ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!next)
                return false;
            m_lines.push_back(*next);
            if (*next == line)
                return true;
        }
        return false;
    }

    std::string Window() const {
        return Output("xdotool search --name '" + kWindowTitle + "' | head -n 1");
    }

    TempDir m_folder;
    std::optional<ContentSite> m_site;
    std::optional<ChildProcess> m_host;
    std::vector<std::string> m_lines;
};

// The whole line the host prints for a movie call without --timestamps. The arguments are inserted
// as they stand, so they must already be markup.
std::string Call(const std::string& name, const std::string& arguments) {
    return "call <invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + arguments +
           "</arguments></invoke>";
}

TEST_F(PlayerDesktopTest, KeysPressedInTheWindowReachTheMoviesKeyListener) {
    StartHost("keys.swf", "400x300");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    // Without a window argument xdotool types into whatever has the focus, so the window is
    // focused first, and --sync waits until it is.
    Output("xdotool windowfocus --sync " + window + " && xdotool key --delay 100 a Return");
    // The a key arrives as 65 and Return as 13. WaitForLine consumes the lines it passes, so these
    // two waits also fix the order.
    EXPECT_TRUE(WaitForLine(Call("key", "<number>65</number>"), 20s));
    EXPECT_TRUE(WaitForLine(Call("key", "<number>13</number>"), 20s));
}

// The share of dark pixels above which a box holds drawn text.
constexpr double kDrawnShare = 0.02;

// The fraction of dark pixels in a box of the window's screenshot.
double DarkShare(const std::string& shot, int x, int y, int width, int height) {
    // ImageMagick's geometry form, size before offset: x 20, y 120, width 360 and height 60 give
    // "360x60+20+120".
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    // The threshold turns every pixel black or white, so the mean is the share of white and 1
    // minus it the share of dark: 0.25 for a box that is a quarter dark. If convert prints
    // nothing, std::stod throws and the test fails.
    return std::stod(
        Output("convert '" + shot + "' -crop " + crop +
               " +repage -colorspace Gray -threshold 60% -format '%[fx:1-mean]' info:"));
}

TEST_F(PlayerDesktopTest, LatinAndChineseDeviceTextShowGlyphs) {
    StartHost("text.swf", "400x400");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const std::string shot = m_folder / "text.png";
    const char* keep = std::getenv("PELMO_KEEP_SCREENSHOT");
    // Text is drawn on the frames after the script, later on a loaded
    // machine: look again until both boxes hold what the checks ask for.
    constexpr double kDrawn = 0.01;
    double latin = 0;
    double chinese = 0;
    for (int attempt = 0; attempt < 60 && (latin <= kDrawn || chinese <= kDrawn); ++attempt) {
        std::this_thread::sleep_for(500ms);
        Output("import -window " + window + " '" + shot + "'");
        latin = DarkShare(shot, 20, 20, 360, 60);
        chinese = DarkShare(shot, 20, 120, 360, 60);
    }
    if (keep)
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    EXPECT_GT(latin, kDrawn);
    EXPECT_GT(chinese, kDrawn);
    // Between the fields the background shows.
    EXPECT_LT(DarkShare(shot, 20, 85, 360, 30), 0.001);
}

// Boxes of fonts.swf (tests/player/movies/fonts.py): per family a Latin and a
// Chinese box, dark on white; then white text on a dark panel.
struct Box {
    const char* what;
    int x, y, width, height;
};

TEST_F(PlayerDesktopTest, EveryDeviceFamilyDrawsLatinAndChineseInTheirColours) {
    StartHost("fonts.swf", "480x320");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const std::vector<std::string> families = {"_sans", "_serif", "_typewriter", "宋体"};
    std::vector<Box> boxes;
    for (int row = 0; row < 4; ++row) {
        boxes.push_back({"latin", 10, 10 + row * 60, 200, 50});
        boxes.push_back({"chinese", 240, 10 + row * 60, 230, 50});
    }
    const Box lightText{"light on dark", 20, 255, 440, 50};
    const Box emptyPanel{"dark panel", 320, 255, 140, 50};
    const std::string shot = m_folder / "fonts.png";
    // Text is drawn on the frames after the script, later on a loaded
    // machine: look again until every box holds text.
    constexpr double kDrawn = 0.01;
    auto allDrawn = [&] {
        for (const Box& box : boxes)
            if (DarkShare(shot, box.x, box.y, box.width, box.height) <= kDrawn)
                return false;
        return 1 - DarkShare(shot, lightText.x, lightText.y, lightText.width, lightText.height) >
               kDrawn;
    };
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::this_thread::sleep_for(500ms);
        Output("import -window " + window + " '" + shot + "'");
        if (allDrawn())
            break;
    }
    if (const char* keep = std::getenv("PELMO_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& box = boxes[i];
        const double dark = DarkShare(shot, box.x, box.y, box.width, box.height);
        EXPECT_GT(dark, kDrawn) << families[i / 2] << " " << box.what;
        // Dark glyphs on white, not a box filled in.
        EXPECT_LT(dark, 0.5) << families[i / 2] << " " << box.what;
    }
    const double light =
        1 - DarkShare(shot, lightText.x, lightText.y, lightText.width, lightText.height);
    EXPECT_GT(light, kDrawn) << lightText.what;
    EXPECT_LT(light, 0.5) << lightText.what;
    EXPECT_LT(1 - DarkShare(shot, emptyPanel.x, emptyPanel.y, emptyPanel.width, emptyPanel.height),
              0.001)
        << emptyPanel.what;
}

// Rows of pinyin.swf (tests/player/movies/pinyin.py): ǎǐǒǔǘǚǜ, which some CJK
// fonts list but draw empty, in one device family each.
TEST_F(PlayerDesktopTest, PinyinToneLettersShowInEveryDeviceFamily) {
    StartHost("pinyin.swf", "320x358");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const std::vector<std::string> families = {"_sans", "_serif", "_typewriter",     "宋体",
                                               "楷体",  "黑体",   "Times New Roman", "KaiTi"};
    const std::string shot = m_folder / "pinyin.png";
    constexpr double kDrawn = 0.02;
    auto rowDark = [&](size_t row) {
        return DarkShare(shot, 10, 6 + static_cast<int>(row) * 44, 300, 38);
    };
    auto allDrawn = [&] {
        for (size_t row = 0; row < families.size(); ++row)
            if (rowDark(row) <= kDrawn)
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::this_thread::sleep_for(500ms);
        Output("import -window " + window + " '" + shot + "'");
        if (allDrawn())
            break;
    }
    for (size_t row = 0; row < families.size(); ++row) {
        EXPECT_GT(rowDark(row), kDrawn) << families[row];
        EXPECT_LT(rowDark(row), 0.5) << families[row];
    }
}

// The fraction of pixels that are dark in one box and light in the other, the
// boxes laid on each other.
double InkDifference(const std::string& shot, const Box& a, const Box& b) {
    auto crop = [&](const Box& box) {
        return "\\( '" + shot + "' -crop " + std::to_string(box.width) + "x" +
               std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
               std::to_string(box.y) + " +repage \\)";
    };
    return std::stod(Output("convert " + crop(a) + " " + crop(b) +
                            " -colorspace Gray -threshold 60% -compose difference -composite"
                            " -format '%[fx:mean]' info:"));
}

// Rows of faces.swf (tests/player/movies/faces.py): one text in every family
// name, each name with the face it should get (Ruffle takes Times New Roman
// for serif; a Song or Kai name the page does not give a face of its own,
// 新宋体, KaiTi and 楷体_GB2312, falls back to Hei).
TEST_F(PlayerDesktopTest, EachFamilyNameDrawsInItsFaceAndTheFacesDiffer) {
    StartHost("faces.swf", "400x472");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const std::vector<std::pair<std::string, std::string>> families = {
        {"_sans", "hei"},       {"黑体", "hei"},
        {"Arial", "hei"},       {"_serif", "song"},
        {"宋体", "song"},       {"SimSun", "song"},
        {"新宋体", "hei"},      {"Times New Roman", "song"},
        {"楷体", "kai"},        {"KaiTi", "hei"},
        {"楷体_GB2312", "hei"}, {"_typewriter", "mono"},
        {"Courier New", "mono"}};
    auto row = [](size_t i) { return Box{"row", 10, 4 + static_cast<int>(i) * 36, 380, 32}; };
    const std::string shot = m_folder / "faces.png";
    auto allDrawn = [&] {
        for (size_t i = 0; i < families.size(); ++i)
            if (DarkShare(shot, row(i).x, row(i).y, row(i).width, row(i).height) <= kDrawnShare)
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::this_thread::sleep_for(500ms);
        Output("import -window " + window + " '" + shot + "'");
        if (allDrawn())
            break;
    }
    if (const char* keep = std::getenv("PELMO_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    for (size_t i = 0; i < families.size(); ++i)
        EXPECT_GT(DarkShare(shot, row(i).x, row(i).y, row(i).width, row(i).height), kDrawnShare)
            << families[i].first;
    // Names of one face draw the same pixels; of two faces, a good part differs.
    for (size_t i = 0; i < families.size(); ++i)
        for (size_t j = i + 1; j < families.size(); ++j) {
            const double difference = InkDifference(shot, row(i), row(j));
            if (families[i].second == families[j].second)
                EXPECT_LT(difference, 0.002) << families[i].first << " " << families[j].first;
            else
                EXPECT_GT(difference, 0.03) << families[i].first << " " << families[j].first;
        }
}

// How far right the ink of a box's upper half sits of its lower half's, in
// pixels: the horizontal centre of each half's dark pixels.
double InkLean(const std::string& shot, const Box& box) {
    auto centre = [&](int y, int height) {
        const std::string columns =
            Output("convert '" + shot + "' -crop " + std::to_string(box.width) + "x" +
                   std::to_string(height) + "+" + std::to_string(box.x) + "+" + std::to_string(y) +
                   " +repage -colorspace Gray -threshold 60% -negate -scale " +
                   std::to_string(box.width) + "x1! -depth 16 -compress none pgm:- | tail -n +4");
        std::istringstream values(columns);
        double weighted = 0;
        double total = 0;
        double value;
        for (int x = 0; values >> value; ++x) {
            weighted += x * value;
            total += value;
        }
        return total > 0 ? weighted / total : 0;
    };
    const int half = box.height / 2;
    return centre(box.y, half) - centre(box.y + half, box.height - half);
}

// The grid of styles.swf (tests/player/movies/styles.py): a row per family,
// regular, bold, italic and bold italic; a style with a face of its own draws
// differently from regular, one without draws alike.
TEST_F(PlayerDesktopTest, BoldAndItalicDifferFromRegularInTheFacesThatHaveThem) {
    StartHost("styles.swf", "620x184");
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    // Per family, whether bold, italic and bold italic have faces of their own
    // (a style without one draws regular).
    const std::vector<std::pair<std::string, std::vector<bool>>> families = {
        {"_sans", {true, true, false}},
        {"黑体", {true, true, false}},
        {"宋体", {false, false, false}},
        {"楷体", {false, false, false}},
        {"_typewriter", {false, false, false}}};
    const std::vector<std::string> styles = {"regular", "bold", "italic", "bold italic"};
    auto box = [](size_t row, size_t column) {
        return Box{"text", 10 + static_cast<int>(column) * 150, 4 + static_cast<int>(row) * 36, 140,
                   32};
    };
    const std::string shot = m_folder / "styles.png";
    auto dark = [&](const Box& b) { return DarkShare(shot, b.x, b.y, b.width, b.height); };
    auto allDrawn = [&] {
        for (size_t row = 0; row < families.size(); ++row)
            for (size_t column = 0; column < styles.size(); ++column)
                if (dark(box(row, column)) <= kDrawnShare)
                    return false;
        return true;
    };
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::this_thread::sleep_for(500ms);
        Output("import -window " + window + " '" + shot + "'");
        if (allDrawn())
            break;
    }
    if (const char* keep = std::getenv("PELMO_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    for (size_t row = 0; row < families.size(); ++row) {
        const auto& [family, styled] = families[row];
        for (size_t column = 1; column < styles.size(); ++column) {
            const double difference = InkDifference(shot, box(row, 0), box(row, column));
            if (styled[column - 1])
                EXPECT_GT(difference, 0.03) << family << " " << styles[column];
            else
                EXPECT_LT(difference, 0.002) << family << " " << styles[column];
        }
        // Bold strokes hold more ink than regular ones; italic leans right.
        if (styled[0]) {
            EXPECT_GT(dark(box(row, 1)), dark(box(row, 0)) * 1.2) << family << " bold";
        }
        if (styled[1]) {
            EXPECT_GT(InkLean(shot, box(row, 2)), InkLean(shot, box(row, 0)) + 1.0)
                << family << " italic";
        }
    }
}

TEST_F(PlayerDesktopTest, TraceBridgePrintsEveryTextWithMillisecondsSinceStart) {
    StartHost("upok.swf", "200x100", {"--trace", "--reply", "ready=<string>client</string>"});
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const auto errors = m_folder.Path() / "stderr";
    // The host prints the call line before it looks up the reply, so the call on standard output
    // does not yet mean that the reply is in the trace.
    EXPECT_TRUE(
        WaitUntil(20s, [&] { return ReadWholeFile(errors).find("reply:") != std::string::npos; }));
    m_host.reset();
    const std::string log = ReadWholeFile(errors);
    // Captures both times and requires the reply to follow its call directly, with no trace line
    // between them.
    const std::regex line(
        R"(\[ *(\d+) ms\] movie call: <invoke name="ready" returntype="xml"><arguments></arguments></invoke>\n\[ *(\d+) ms\] reply: <string>client</string>\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    // Equal times are allowed, as both texts may fall into the same millisecond.
    EXPECT_LE(std::stoi(match[1].str()), std::stoi(match[2].str()));
}

// throws.swf throws a string, then an Error object with a Chinese message.
TEST_F(PlayerDesktopTest, AMovieThatThrowsShowsWhatItThrewInTheTrace) {
    StartHost("throws.swf", "200x100", {"--trace"});
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const auto errors = m_folder.Path() / "stderr";
    const std::regex lines(
        R"((^|\n)\[ *\d+ ms\] player: warning: Uncaught exception, lesson script broke\n(.*\n)*\[ *\d+ ms\] player: warning: Uncaught exception, 讲错了\n)");
    EXPECT_TRUE(WaitUntil(20s, [&] { return std::regex_search(ReadWholeFile(errors), lines); }))
        << ReadWholeFile(errors);
    // Not Ruffle's own view of the values, such as Object(Object { ptr: 0x… }).
    EXPECT_EQ(ReadWholeFile(errors).find("Uncaught AVM1 error"), std::string::npos)
        << ReadWholeFile(errors);
}

// authors.swf traces a line, asks another host for an XML file and throws
// every 20 ms (tests/player/movies/authors.py).
TEST_F(PlayerDesktopTest, TheTraceShowsTracedLinesRefusalsAndRepeatsOnceASecond) {
    StartHost("authors.swf", "200x100", {"--trace"});
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    const auto errors = m_folder.Path() / "stderr";
    const std::regex repeated(
        R"(player: error: [^\n]*AVM1 error[^\n]* \[(\d+) more within a second\]\n)");
    EXPECT_TRUE(WaitUntil(20s, [&] {
        const std::string log = ReadWholeFile(errors);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), repeated),
                             std::sregex_iterator()) >= 2;
    }));
    m_host.reset();
    const std::string log = ReadWholeFile(errors);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] player: trace: 第一课 lesson 1\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(\] player: refused: http://192\.0\.2\.1/lesson\.xml \(connect-src [^\n]*http://127\.0\.0\.1:\d+\)\n)")))
        << log;
    // About fifty throws a second: one line when it starts, then one a second.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(log, count, repeated)) << log;
    EXPECT_GT(std::stoi(count[1].str()), 10);
    const std::regex anyError(R"(player: error: [^\n]*AVM1 error)");
    const auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), anyError),
                                     std::sregex_iterator());
    const auto summaries = std::distance(std::sregex_iterator(log.begin(), log.end(), repeated),
                                         std::sregex_iterator());
    EXPECT_EQ(lines, summaries + 1) << log;
}

TEST_F(PlayerDesktopTest, RuffleStartsOnTheCoreThePageCompiledAhead) {
    // The check below is for an absence, so --trace has to stay: without it the host gives the
    // player no trace, and an empty log would pass as well.
    StartHost("upok.swf", "200x100", {"--trace", "--reply", "ready=<string>client</string>"});
    ASSERT_TRUE(WaitForLine(Call("ready", "")));
    m_host.reset();
    // Ruffle's loader asked for the prepared file and took its module.
    const std::string log = ReadWholeFile(m_folder.Path() / "stderr");
    EXPECT_EQ(log.find("WebAssembly core"), std::string::npos) << log;
}

} // namespace
} // namespace pelmo

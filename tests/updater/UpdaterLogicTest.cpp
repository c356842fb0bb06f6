#include "common/text/PrintableText.h"
#include "tests/support/TempDir.h"
#include "updater/ClientVersion.h"
#include "updater/SplashComposition.h"
#include "updater/UpdateOutcome.h"
#include "updater/UpdateUrls.h"
#include "updater/VersionOrder.h"

#include <gtest/gtest.h>
#include <set>

using namespace pelmo;

namespace {

// Goes through a real file, so that the reading of lines is tested along with the cut. The file is
// closed before the temporary directory goes out of scope.
std::string VersionOfFile(const std::string& content) {
    TempDir temp;
    WriteWholeFile(temp.Path() / "pelmocfg1.xml", content);
    std::FILE* file = std::fopen((temp / "pelmocfg1.xml").c_str(), "r");
    std::string version = ReadClientVersion(file);
    std::fclose(file);
    return version;
}

// Finds a part wherever it stands in the list; tests that care about position index the list
// directly.
bool Has(const std::vector<SplashDraw>& picture, SplashImage image) {
    for (const SplashDraw& part : picture)
        if (part.image == image)
            return true;
    return false;
}

} // namespace

// The cut is positional and parses no XML: find "Client", then the next "FilePELMO", skip one
// character, and take up to four. With `FilePELMO a="1">1005` the skipped character is the space,
// so the result is `a="1`.
TEST(ReadClientVersion, CutsFourCharactersAfterTheMarkers) {
    struct Case {
        const char* what;
        std::string file;
        std::string version;
    };
    // A missing marker and a text that ends too early give an empty or shorter string, not an
    // error. In the line break row the cut takes "10" and then the CR LF put between lines, which
    // fills the four characters before "05" is reached.
    const Case cases[] = {
        {"plain element", "<cfg>\n<Client>\n<FilePELMO>1005</FilePELMO>\n</Client>\n</cfg>\n",
         "1005"},
        {"CR LF lines", "<cfg>\r\n<Client>\r\n<FilePELMO>1005</FilePELMO>\r\n</Client>\r\n",
         "1005"},
        {"a smaller number", "<Client><FilePELMO>0999</FilePELMO></Client>", "0999"},
        {"the first FilePELMO after the first Client counts",
         "<FilePELMO>1111</FilePELMO><Client/><FilePELMO>2222</FilePELMO><FilePELMO>3333", "2222"},
        {"taken by position: attributes", "<Client><FilePELMO a=\"1\">1005", "a=\"1"},
        {"taken by position: white space", "<Client><FilePELMO> 1005", " 100"},
        {"a line break inside the cut", "<Client><FilePELMO>10\n05", "10\r\n"},
        {"shorter where the text ends", "<Client><FilePELMO>10", "10"},
        {"the text ends at the marker", "<Client><FilePELMO", ""},
        {"Chinese text before it", "<说明>客户端</说明>\n<Client><FilePELMO>1005", "1005"},
        {"case-sensitive markers", "<client><filepelmo>1005", ""},
        {"no Client", "<FilePELMO>1005</FilePELMO>", ""},
        {"no FilePELMO after Client", "<FilePELMO>1005</FilePELMO><Client/>", ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionOfFile(c.file), c.version) << c.what;
}

// ClientVersionInText gets the joined text as it is, while ReadClientVersion builds that text from
// a file first. In the second check the "x" takes the place of the ">" and is skipped, so "1234"
// remains of "x12345".
TEST(ReadClientVersion, LinesAreJoinedWithCrLfBeforeEach) {
    EXPECT_EQ(ClientVersionInText("\r\nClient\r\nFilePELMO>1005"), "1005");
    // The CR LF before the first line: the marker at the very start still leaves
    // the cut one character after it.
    EXPECT_EQ(VersionOfFile("ClientFilePELMOx12345"), "1234");
    // A null file is valid input and reads as no version.
    EXPECT_EQ(ReadClientVersion(nullptr), "");
}

TEST(UpdateUrls, KeepTheirOneAndTwoSlashPaths) {
    // The base already ends in a slash, so the addresses with a double slash come from a second
    // one put in front of the name. The two client addresses differ in nothing but that slash.
    const std::string base = "http://content.example/";
    EXPECT_EQ(RemoteSettingsUrl(base), "http://content.example//pelmocfg.xml");
    EXPECT_EQ(ClientDownloadUrl(base), "http://content.example/pelmo");
    EXPECT_EQ(ClientUpdateUrl(base), "http://content.example//pelmo");
    EXPECT_EQ(ClientPath("/opt/pelmo/bin"), "/opt/pelmo/bin/pelmo");
    EXPECT_EQ(LocalSettingsCopyPath("/home/a/.local/share/pelmodata/sz"),
              "/home/a/.local/share/pelmodata/sz/pelmocfg1.xml");
}

TEST(UpdateOutcome, OnlyTheStartingRowsLetTheClientStart) {
    const UpdateOutcome starting[] = {UpdateOutcome::FirstRunClientUpdated,
                                      UpdateOutcome::VersionsEqual, UpdateOutcome::ClientUpdated,
                                      UpdateOutcome::OlderVersionKept};
    const UpdateOutcome staying[] = {
        UpdateOutcome::ClientMissingDownloadFailed, UpdateOutcome::FirstRunClientUpdateFailed,
        UpdateOutcome::SettingsDownloadFailed,      UpdateOutcome::SettingsCopyUnreadable,
        UpdateOutcome::ClientUpdateFailed,          UpdateOutcome::NoContentSite};
    for (UpdateOutcome outcome : starting)
        EXPECT_TRUE(ClientMayStart(outcome)) << OutcomeText(outcome);
    for (UpdateOutcome outcome : staying)
        EXPECT_FALSE(ClientMayStart(outcome)) << OutcomeText(outcome);
}

// The result must be exactly -1, 0 or 1, not just a number of the right sign. Leading zeros do not
// count, so "0999" equals "999", and a text that is the beginning of the other comes first.
TEST(VersionOrder, DigitRunsAsNumbersOtherBytesAsBytes) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // In "10a" against "9z" the numbers 10 and 9 decide before the letters are reached. The last
    // row has runs of more than twenty digits, which no 64-bit integer holds, so they must be
    // compared without such a conversion.
    const Case cases[] = {
        {"1005", "1006", -1},    {"1006", "1005", 1},
        {"1005", "1005", 0},     {"999", "1000", -1}, // numbers, not bytes
        {"0999", "999", 0},      {"1.9", "1.10", -1},
        {"2.0b", "2.0a", 1},     {"1.0", "1.0.1", -1},
        {"", "1", -1},           {"abc", "abd", -1},
        {"10a", "9z", 1},        {"v2", "v10", -1},
        {"\x1b[2J", "1006", -1}, {"99999999999999999999999", "100000000000000000000000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
        // Older is strict: equal versions are not older than each other.
        EXPECT_EQ(IsOlderVersion(c.left, c.right), c.order < 0) << c.left;
    }
}

// A backslash is doubled, so that one in the input cannot be mistaken for the start of an escape.
// Complete UTF-8 characters pass unchanged, except control characters such as U+009B, which are
// escaped byte by byte.
TEST(PrintableText, ControlBytesAreEscaped) {
    // The literal before "1m" is split because a hex escape would otherwise take in the 1 as a
    // further digit. The last row passes its length, since a plain literal would end at the zero
    // byte.
    const std::pair<std::string, std::string> cases[] = {
        {"1006", "1006"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\rb\n\x7f", "a\\x0db\\x0a\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"版本", "版本"},
        {"\xc2\x9b"
         "1m",
         "\\xc2\\x9b1m"},           // U+009B, the 8-bit CSI
        {"\xe7\x89", "\\xe7\\x89"}, // a character cut in two
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(EscapeControlBytes(text), printed) << printed;
}

// The area spans x 430 to 470 and y 21 to 70. The rows test its four corners and then one pixel
// beyond each side.
TEST(SplashComposition, CloseAreaIncludesItsEnds) {
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {
        {430, 21, true},  {470, 70, true},  {430, 70, true},  {470, 21, true},  {450, 45, true},
        {429, 45, false}, {471, 45, false}, {450, 20, false}, {450, 71, false}, {0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInCloseArea(c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(SplashComposition, StepsLoopTwoToTenThenOne) {
    int step = 1;
    std::vector<int> seen;
    // Ten ticks make one full round from 1 back to 1; the eleventh shows that the loop goes on
    // with 2.
    for (int tick = 0; tick < 11; ++tick)
        seen.push_back(step = NextAnimationStep(step));
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}));
}

// Positions in the list are checked as well as the parts, because the order of the parts is fixed
// too.
TEST(SplashComposition, DrawsEachPartAtItsDesignedPlace) {
    SplashState state;
    state.step = 1;
    // Apart from the step, this is the default state, which must bring neither the close highlight
    // nor the network notice.
    std::vector<SplashDraw> stepOne = ComposeSplash(state);
    // Step 1: the background and the base strip alone.
    ASSERT_EQ(stepOne.size(), 2u);
    EXPECT_EQ(stepOne[0], (SplashDraw{SplashImage::Background, 0, 0, 506, 389, 0, 0}));
    EXPECT_EQ(stepOne[1], (SplashDraw{SplashImage::Strip1, 2, 0, 488, 66, 2, 263}));

    // Here all optional parts appear at once: the mouse is on the first corner of the close area,
    // the step has its own strip, and the network has failed.
    state.step = 10;
    state.mouseX = 430;
    state.mouseY = 21;
    state.networkOk = false;
    std::vector<SplashDraw> full = ComposeSplash(state);
    ASSERT_EQ(full.size(), 5u);
    EXPECT_EQ(full[1], (SplashDraw{SplashImage::CloseHighlight, 0, 0, 56, 68, 427, 12}));
    EXPECT_EQ(full[2].image, SplashImage::Strip1);
    EXPECT_EQ(full[3], (SplashDraw{SplashImage::Strip10, 2, 0, 488, 66, 2, 263}));
    EXPECT_EQ(full[4], (SplashDraw{SplashImage::NoticeNetworkError, 0, 0, 300, 29, 100, 325}));

    for (int step = 2; step <= 10; ++step) {
        state.step = step;
        std::vector<SplashDraw> picture = ComposeSplash(state);
        EXPECT_TRUE(Has(picture, StripImage(step))) << step;
        // The numeric values matter, not just the names: step 2 gives 138 and step 10 gives 146.
        EXPECT_EQ(static_cast<int>(StripImage(step)), 136 + step);
    }
    // One pixel to the right of the close area, with y still at 21, is enough to drop the
    // highlight.
    state.mouseX = 471;
    EXPECT_FALSE(Has(ComposeSplash(state), SplashImage::CloseHighlight));
}

TEST(SplashComposition, LoadsTheDesignedPicturesInSlotOrderThenTheFallbackNotices) {
    const auto& order = SplashImagesInLoadOrder();
    std::vector<int> numbers;
    for (SplashImage image : order)
        numbers.push_back(static_cast<int>(image));
    EXPECT_EQ(numbers, (std::vector<int>{135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146,
                                         149, 148, 147, 150, 151, 152}));
    // Every picture has its own file, and the two unused notices are never drawn.
    std::set<std::string> files;
    for (SplashImage image : order)
        files.insert(SplashImageFile(image));
    EXPECT_EQ(files.size(), 18u);
    for (int step = 1; step <= 10; ++step) {
        auto picture = ComposeSplash({step, 450, 45, false});
        EXPECT_FALSE(Has(picture, SplashImage::NoticeUpgrading));
        EXPECT_FALSE(Has(picture, SplashImage::NoticeDownloading));
    }
}

// Compares the size table in the code with the PNG headers, so a picture replaced by one of
// another size fails here.
TEST(SplashComposition, CommittedPicturesHaveTheirDesignedSizes) {
    for (SplashImage image : SplashImagesInLoadOrder()) {
        std::string path =
            std::string(PELMO_TEST_SOURCE_DIR) + "/updater/artwork/" + SplashImageFile(image);
        std::string png = ReadWholeFile(path);
        ASSERT_GE(png.size(), 24u) << path;
        // PNG stores its numbers with the high byte first: 00 00 01 FA is 256 + 250 = 506. The
        // casts keep bytes from 0x80 up from being sign-extended where char is signed.
        auto be32 = [&](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) |
                   (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) |
                   static_cast<unsigned char>(png[at + 3]);
        };
        SplashSize size = SplashImageSize(image);
        // The 8-byte signature and the 8 bytes of chunk length and type put the IHDR width at
        // offset 16 and the height at 20.
        EXPECT_EQ(be32(16), static_cast<unsigned>(size.width)) << path;
        EXPECT_EQ(be32(20), static_cast<unsigned>(size.height)) << path;
        // colour type 6: RGBA
        EXPECT_EQ(png[25], 6) << path;
    }
}

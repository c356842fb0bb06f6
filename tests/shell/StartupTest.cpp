/*
 * Drives whole start-ups against a local content site and checks what they leave behind: the
 * window's events, the cached module folders and the version record VerDel.Dat. A test publishes
 * files on the site, seeds the settings folder, runs the sequence and compares the returned Run
 * and the disk with what it expects. Window, server and sequence are built anew for each run, so
 * two runs within one test are linked through the disk and the published files. No main loop is
 * set in the options, so the settings have been fetched and acted on by the time the sequence's
 * RunStartup returns.
 */
#include "client/bridge/MoviePlayer.h"
#include "client/server/HTTPServer.h"
#include "client/shell/StartupSequence.h"
#include "client/shell/StartupWindow.h"
#include "common/settings/SettingsFile.h"
#include "common/xml/Xml.h"
#include "tests/shell/RecordingStartupWindow.h"
#include "tests/support/ContentSite.h"
#include "tests/support/DeadAddress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSigning.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pelmo;
namespace fs = std::filesystem;

namespace {

using RecordingWindow = RecordingStartupWindow;

std::string BootMovieAddress(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/pelmoboot.swf";
}

// The complete trace of a successful start. Comparing the whole list also proves that no message
// was shown and that the label went before the movie was loaded.
std::vector<std::string> StartedEvents(int port) {
    return {"label hidden", "loadmovie 0 " + BootMovieAddress(port), "play"};
}

// The DelMod text is pasted in as it stands, so an empty string gives a well-formed file without
// that element, which is a different case from an empty DelMod.
std::string SettingsFile(const std::string& delMod) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <Client>1.0.3</Client>\n" +
           delMod + "\n  <FilePELMO>pelmo</FilePELMO>\n</config>\n";
}

// What a real client would get from the local server (curl as the player).
std::string FetchWithCurl(const std::string& url) {
    std::string command = "curl -s --max-time 20 '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string body;
    char buffer[4096];
    // fread returns 0 at the end of the output or on an error, which ends the loop. A failed fetch
    // therefore gives an empty or partial body, and the comparison in the test fails.
    while (size_t count = fread(buffer, 1, sizeof buffer, pipe))
        body.append(buffer, count);
    pclose(pipe);
    return body;
}

bool BindLoopback(int socket, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Reads the version record into a map from module to version. A record that cannot be loaded
// becomes a marker entry, so it cannot be mistaken for an empty one.
std::map<std::string, std::string> RecordEntries(const std::string& path) {
    std::map<std::string, std::string> entries;
    CXml record;
    if (!record.LoadFile(path))
        return {{"<unreadable>", ""}};
    CXmlNodesRef children = record.GetRootElement()->GetChildElements();
    // Texts are appended, not replaced, so a module recorded twice shows up: two entries A with 1
    // and 2 would give "12" and fail the comparison.
    for (int i = 0; i < children->GetCount(); ++i)
        entries[children->GetAt(i)->GetTagName()] += children->GetAt(i)->GetText();
    return entries;
}

class StartupTest : public testing::Test {
protected:
    StartupTest()
        : m_site(m_temp.Path() / "site"), m_programFolder(m_temp.Path() / "bin"),
          m_settingsFolder(m_temp.Path() / "appdata" / "pelmodata" / "sz") {
        // The settings folder comes from APPDATA, as on a pupil's machine.
        setenv("APPDATA", (m_temp.Path() / "appdata").c_str(), 1);
        fs::create_directories(m_programFolder);
        // With the encoder library in place no start-up has to download it. The encoder test
        // removes this file to ask for the download.
        WriteWholeFile(m_programFolder / "lame_enc.so", "present");
        m_site.Publish("pelmoboot.swf", "FWS boot movie");
    }

    struct Run {
        std::vector<std::string> events;
        int port = 0;
        bool encoderDownloadStarted = false;
        std::string bootMovie; // as the player would fetch it from the local server
    };

    Run RunStartup(int firstPort = 0) { return RunStartupAgainst(m_site.BaseUrl(), firstPort); }

    // Runs one start-up from a fresh server to its shutdown. The content address goes to both the
    // server and the options, since the local server fetches from the site as well as the
    // sequence.
    Run RunStartupAgainst(const std::string& contentUrl, int firstPort = 0) {
        RecordingWindow window;
        CHTTPServer server(contentUrl);
        server.SetLogFolder((m_temp.Path() / "log").string());
        StartupOptions options;
        options.settings.contentUrl = contentUrl;
        options.settings.signingKey = m_key.publicBase64;
        options.programFolder = m_programFolder.string();
        options.firstPort = firstPort;
        Run run;
        {
            // The inner scope ends the sequence while the window and the server it refers to still
            // exist, and before their state is copied into the result.
            StartupSequence startup(window, window, server, options);
            startup.RunStartup();
            EXPECT_EQ(startup.SettingsFolder(), m_settingsFolder.string());
            // Waits for a download to end and tells whether one was started, so the tests can look
            // at the program folder straight afterwards.
            run.encoderDownloadStarted = startup.WaitForEncoderDownload();
        }
        run.events = window.events;
        run.port = server.GetPort();
        // Three events stand for a successful start, while a failed one leaves a single message.
        // The movie has to be fetched before Shutdown, because the local server is what serves it.
        if (run.events.size() == 3)
            run.bootMovie = FetchWithCurl(BootMovieAddress(run.port));
        server.Shutdown();
        return run;
    }

    void Cache(const std::string& relative, const std::string& bytes = "FWS") const {
        fs::path path = m_settingsFolder / relative;
        fs::create_directories(path.parent_path());
        WriteWholeFile(path, bytes);
    }
    // Looks at the entry itself and does not follow a link. A symbolic link left in the cache
    // counts as present even when its target is gone.
    bool Cached(const std::string& relative) const {
        return fs::exists(fs::symlink_status(m_settingsFolder / relative));
    }
    std::string RecordPath() const { return (m_settingsFolder / "VerDel.Dat").string(); }
    void WriteRecord(const std::string& text) const {
        fs::create_directories(m_settingsFolder);
        WriteWholeFile(RecordPath(), text);
    }

    TempDir m_temp;
    ContentSite m_site;
    fs::path m_programFolder;
    fs::path m_settingsFolder;
    TestKeyPair m_key = MakeTestKeyPair();
};

} // namespace

// Without VerDel.Dat nothing is known about the cached versions, so everything goes, even the
// folder Other that DelMod does not name. The settings folder itself stays, and the new record
// takes A=2 and B=1 from the settings.
TEST_F(StartupTest, FirstRunClearsTheWholeCacheAndRecordsEveryModule) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml",
                   SettingsFile("<DelMod>\n    <A>2</A>\n    <B>1</B>\n  </DelMod>"));
    Cache("A/swf/lesson1.swf");
    Cache("Other/data/list.xml", "<list/>");
    Cache("pelmocfg.xml", "<config><DelMod><A>1</A></DelMod></config>");
    fs::path outside = m_temp.Path() / "outside";
    fs::create_directories(outside);
    WriteWholeFile(outside / "keep.txt", "mine");
    // A link that leads out of the cache: clearing must remove the link and leave the folder
    // behind it alone, which keep.txt shows below.
    fs::create_directory_symlink(outside, m_settingsFolder / "linked");

    Run run = RunStartup();

    EXPECT_EQ(run.events, StartedEvents(run.port));
    EXPECT_GT(run.port, 0);
    EXPECT_EQ(run.bootMovie, "FWS boot movie");
    EXPECT_TRUE(fs::is_directory(m_settingsFolder));
    for (const char* gone : {"A", "Other", "pelmocfg.xml", "linked"})
        EXPECT_FALSE(Cached(gone)) << gone;
    EXPECT_EQ(ReadWholeFile(outside / "keep.txt"), "mine");
    EXPECT_EQ(RecordEntries(RecordPath()),
              (std::map<std::string, std::string>{{"A", "2"}, {"B", "1"}}));
    EXPECT_FALSE(run.encoderDownloadStarted);
}

// The record says A=1, B=1, Old=4 and the site says A=2, B=1, C=1. A changed and C is new, so both
// folders are cleared; B matches and stays; Old is no longer listed, yet keeps its folder and its
// entry. The record becomes the union of both lists.
TEST_F(StartupTest, LaterRunsClearOnlyModulesWhoseVersionChanged) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile("<DelMod><A>2</A><B>1</B><C>1</C></DelMod>"));
    WriteRecord("<?xml version=\"1.0\"?><root><A>1</A><B>1</B><Old>4</Old></root>");
    for (const char* module : {"A", "B", "C", "Old"})
        Cache(std::string(module) + "/swf/x.swf");

    Run first = RunStartup();

    EXPECT_EQ(first.events, StartedEvents(first.port));
    EXPECT_FALSE(Cached("A")) << "version 1 -> 2";
    EXPECT_TRUE(Cached("B/swf/x.swf")) << "same version";
    EXPECT_FALSE(Cached("C")) << "new module";
    EXPECT_TRUE(Cached("Old/swf/x.swf")) << "left DelMod";
    EXPECT_TRUE(Cached("pelmocfg.xml"));
    std::map<std::string, std::string> expected{{"A", "2"}, {"B", "1"}, {"C", "1"}, {"Old", "4"}};
    EXPECT_EQ(RecordEntries(RecordPath()), expected);

    // Puts back the two folders the first run cleared. The record now agrees with the site, so the
    // second run must leave all four alone.
    for (const char* module : {"A", "C"})
        Cache(std::string(module) + "/swf/x.swf");
    Run second = RunStartup();

    EXPECT_EQ(second.events, StartedEvents(second.port));
    for (const char* module : {"A", "B", "C", "Old"})
        EXPECT_TRUE(Cached(std::string(module) + "/swf/x.swf")) << module;
    EXPECT_EQ(RecordEntries(RecordPath()), expected);
}

TEST_F(StartupTest, WithoutDelModARecordedCacheIsClearedOnEveryStart) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile(""));
    WriteRecord("<?xml version=\"1.0\"?><root><A>1</A></root>");
    for (int start = 0; start < 2; ++start) {
        Cache("A/swf/x.swf");
        Run run = RunStartup();
        EXPECT_EQ(run.events, StartedEvents(run.port));
        EXPECT_FALSE(Cached("A")) << start;
        EXPECT_FALSE(Cached("pelmocfg.xml")) << start;
        EXPECT_TRUE(fs::is_directory(m_settingsFolder));
        EXPECT_EQ(RecordEntries(RecordPath()), (std::map<std::string, std::string>{{"A", "1"}}));
    }
}

TEST_F(StartupTest, AnUnusableRecordMeansAFirstRun) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile("<DelMod><A>2</A></DelMod>"));
    // The four records are an unclosed root, an empty file, bytes that are no XML, and well-formed
    // XML under the wrong root name. The last and the first name A=2, the site's version, so a
    // record accepted by mistake would leave A in the cache and fail the check.
    for (const char* record :
         {"<root><A>2</A>", "", "\x01\x02garbage", "<other><A>2</A></other>"}) {
        // Overwrites the good record that the previous pass left behind, which would otherwise
        // make this pass a later run.
        WriteRecord(record);
        Cache("A/swf/x.swf");
        Cache("Unlisted/y.swf");

        Run run = RunStartup();

        EXPECT_EQ(run.events, StartedEvents(run.port)) << record;
        EXPECT_FALSE(Cached("A")) << record;
        EXPECT_FALSE(Cached("Unlisted")) << record;
        EXPECT_EQ(RecordEntries(RecordPath()), (std::map<std::string, std::string>{{"A", "2"}}))
            << record;
    }
}

TEST_F(StartupTest, NoNetworkOnAFirstRunShowsTheMessageAndLoadsNoMovie) {
    DeadAddress dead;
    // Nothing is cached either, so there is no earlier settings file to fall back on. This is what
    // separates the case from NoNetworkLaterUsesTheEarlierSettingsFile.
    Run run = RunStartupAgainst(dead.BaseUrl());

    EXPECT_EQ(run.events, std::vector<std::string>{"message 打开资源更新文件失败！"});
    EXPECT_FALSE(Cached("VerDel.Dat"));
    EXPECT_TRUE(fs::is_directory(m_settingsFolder)) << "the server creates its root";
}

TEST_F(StartupTest, WithoutAContentSiteTheClientSaysWhatToSetAtOnce) {
    testing::internal::CaptureStderr();
    Run run = RunStartupAgainst("");
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(run.events, std::vector<std::string>{"message 打开资源更新文件失败！"});
    const std::string said = "no content site is set: set PELMO_CONTENT_URL in "
                             "/etc/pelmo/pelmo.conf or " +
                             UserSettingsFile() + ", in the environment, or with --content-url";
    // The same sentence has to reach both standard error and RunLog.log, while the window shows
    // the general message. The user's own settings path is part of it and is computed, as it
    // depends on the environment.
    EXPECT_NE(err.find(said), std::string::npos) << err;
    std::string log = ReadWholeFile(m_temp.Path() / "log" / "RunLog.log");
    EXPECT_NE(log.find(" - " + said + ".\t[RunStartup]\t[0]"), std::string::npos) << log;
}

// The cached pelmocfg.xml takes the place of the download and is acted on in full: A goes from 1
// to 2, its folder is cleared and the record is updated, just as if the file had come from the
// site.
TEST_F(StartupTest, NoNetworkLaterUsesTheEarlierSettingsFile) {
    Cache("pelmocfg.xml", SettingsFile("<DelMod><A>2</A></DelMod>"));
    WriteRecord("<root><A>1</A></root>");
    Cache("A/swf/x.swf");
    DeadAddress dead;

    Run run = RunStartupAgainst(dead.BaseUrl());

    EXPECT_EQ(run.events, StartedEvents(run.port));
    EXPECT_FALSE(Cached("A"));
    EXPECT_EQ(RecordEntries(RecordPath()), (std::map<std::string, std::string>{{"A", "2"}}));
}

// The config element is not closed, so the file arrives but does not parse. The start-up has to
// stop before it clears or records anything, hence the check that A is still cached.
TEST_F(StartupTest, ABrokenSettingsFileStopsTheStartup) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", "<config><DelMod><A>2</A></DelMod>");
    Cache("A/swf/x.swf");

    Run run = RunStartup();

    EXPECT_EQ(run.events, std::vector<std::string>{"message 打开资源更新文件失败！"});
    EXPECT_TRUE(Cached("A/swf/x.swf"));
    EXPECT_FALSE(Cached("VerDel.Dat"));
}

TEST_F(StartupTest, TheBootMovieAddressCarriesThePortTheServerListensOn) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile("<DelMod/>"));
    // Hold 9898 when nobody else does; either way the server must move up.
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bind or listen fails when another process has the port, and holding is then false. Without
    // the holder the port could become free before the server tries it, so the strict comparison
    // below applies only while the test holds it.
    bool holding = BindLoopback(holder, 9898) && listen(holder, 1) == 0;

    Run run = RunStartup(9898);
    close(holder);

    EXPECT_EQ(run.events, StartedEvents(run.port));
    if (holding) {
        EXPECT_GT(run.port, 9898);
    }
    EXPECT_GE(run.port, 9898);
    EXPECT_EQ(run.bootMovie, "FWS boot movie");
}

// No port of the range can be had: the client says so and loads nothing,
// whatever listens on the ports it tried.
TEST_F(StartupTest, WithoutAPortOfItsOwnNoMovieIsLoaded) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile("<DelMod/>"));
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 65535 is the highest port there is, so the server has no next one to move to. Binding
    // without listening is enough to keep it taken.
    BindLoopback(holder, 65535);

    Run run = RunStartup(65535);
    close(holder);

    EXPECT_EQ(run.events, std::vector<std::string>{"message 本地服务无法启动，课程不能载入！"});
    EXPECT_EQ(run.port, 0);
    std::string log = ReadWholeFile(m_temp.Path() / "log" / "RunLog.log");
    EXPECT_NE(log.find(" - Local server not started, no movie loaded.\t[RunStartup]\t[65535]"),
              std::string::npos)
        << log;
    // The server has to be up before the settings are fetched, so a start without a server must
    // leave no request for them on the site.
    EXPECT_EQ(m_site.RequestLog().find("pelmocfg.xml"), std::string::npos)
        << "nothing fetched for no server";
}

// Takes one program folder through four starts: library present, missing without a signature,
// missing with a signature over other bytes, and missing with the right one. A download starts in
// the last three, but the file appears only in the last.
TEST_F(StartupTest, TheEncoderLibraryIsFetchedOnlyWhenMissingAndInstalledOnlyWhenSigned) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("pelmocfg.xml", SettingsFile("<DelMod/>"));
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow, and
    // the E of ELF is one.
    const std::string library = "\x7f"
                                "ELF signed encoder library";
    m_site.Publish("lame_enc.so", library);

    Run present = RunStartup();
    EXPECT_FALSE(present.encoderDownloadStarted);
    EXPECT_EQ(m_site.RequestLog().find("lame_enc"), std::string::npos) << m_site.RequestLog();
    EXPECT_EQ(ReadWholeFile(m_programFolder / "lame_enc.so"), "present");

    fs::remove(m_programFolder / "lame_enc.so");
    Run unsigned_ = RunStartup();
    EXPECT_TRUE(unsigned_.encoderDownloadStarted);
    EXPECT_FALSE(fs::exists(m_programFolder / "lame_enc.so"));

    m_site.Publish("lame_enc.so.sig", SignPublished("lame_enc.so", "1", "another library", m_key));
    Run badlySigned = RunStartup();
    EXPECT_TRUE(badlySigned.encoderDownloadStarted);
    EXPECT_FALSE(fs::exists(m_programFolder / "lame_enc.so"));

    m_site.Publish("lame_enc.so.sig", SignPublished("lame_enc.so", "1", library, m_key));
    Run signed_ = RunStartup();
    EXPECT_TRUE(signed_.encoderDownloadStarted);
    EXPECT_EQ(ReadWholeFile(m_programFolder / "lame_enc.so"), library);
    // The library must be the single entry, so no signature or partly loaded file may stay beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_programFolder), fs::directory_iterator()), 1);
}

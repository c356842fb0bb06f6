#include "common/files/FileBytes.h"
#include "common/signing/SignedDownload.h"
#include "tests/net/FaultSite.h"
#include "tests/support/DeadAddress.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WaitUntil.h"
#include "tests/updater/Deployment.h"
#include "updater/ClientFolders.h"
#include "updater/ClientStart.h"
#include "updater/VersionRecord.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace pelmo;
using namespace std::chrono_literals;

namespace {

const std::string kOldClient = Deployment::StandInClient("old");
const std::string kNewClient = Deployment::StandInClient("new");

class UpdateCheckTest : public testing::Test {
protected:
    UpdateReport Check() { return Check(m_site.Job()); }
    UpdateReport Check(const UpdateJob& job) {
        m_flags.Reset();
        return CheckForUpdate(job, m_flags, m_messages);
    }
    void ExpectFlags(bool startClient, bool networkOk) {
        EXPECT_EQ(m_flags.startClient, startClient);
        EXPECT_EQ(m_flags.networkOk, networkOk);
    }
    // Requests for a path, as nginx logged them ("GET //pelmo HTTP/1.1").
    int Requests(const std::string& requestLine) const {
        int count = 0;
        for (const std::string& line : m_site.SiteRequests())
            if (line.find("\"" + requestLine + "\"") != std::string::npos)
                ++count;
        return count;
    }
    // Only the client (and its record) in the program folder, only the copy in the settings folder.
    void ExpectNoLeftovers() {
        for (const std::string& name : m_site.ProgramFolderEntries())
            EXPECT_TRUE(name == "pelmo" || name == "pelmo.version") << name;
        for (const std::string& name : m_site.SettingsFolderEntries())
            EXPECT_EQ(name, "pelmocfg1.xml");
    }

    Deployment m_site;
    UpdateFlags m_flags;
    RecordingMessageBox m_messages;
};

} // namespace

TEST_F(UpdateCheckTest, EqualVersionsStartTheClientWithoutADownload) {
    ASSERT_TRUE(m_site.SiteIsRunning());
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kNewClient, "1005");

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::VersionsEqual);
    EXPECT_EQ(report.localVersion, "1005");
    EXPECT_EQ(report.remoteVersion, "1005");
    ExpectFlags(true, true);
    EXPECT_EQ(m_site.Client(), kOldClient);
    EXPECT_EQ(Requests("GET //pelmocfg.xml HTTP/1.1"), 1);
    EXPECT_EQ(Requests("GET //pelmo HTTP/1.1"), 0);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, ANewerVersionReplacesTheClient) {
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1006");
    m_site.PublishClient(kNewClient, "1006");

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::ClientUpdated);
    EXPECT_EQ(report.localVersion, "1005");
    EXPECT_EQ(report.remoteVersion, "1006");
    ExpectFlags(true, true);
    EXPECT_EQ(m_site.Client(), kNewClient);
    struct stat status;
    ASSERT_EQ(stat(m_site.ClientPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_EQ(Requests("GET //pelmo HTTP/1.1"), 1);
    // Once to recognise the installed client, once with the download.
    EXPECT_EQ(Requests("GET //pelmo.sig HTTP/1.1"), 2);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1006"));
    EXPECT_EQ(m_site.RecordedVersion(), "1006");
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, AnOlderSignedVersionIsNotInstalledWhateverTheCacheSays) {
    // The record beside the client says what is installed; the copy in the
    // cache, which movies can overwrite and the client clears, decides nothing.
    struct Case {
        const char* what;
        std::optional<std::string> copy; // nothing: no copy
        UpdateOutcome outcome;
    };
    const Case cases[] = {
        {"the copy names the installed version", "1005", UpdateOutcome::OlderVersionKept},
        {"a movie's fetch overwrote the copy", "0000", UpdateOutcome::OlderVersionKept},
        {"the copy names the published version", "0999", UpdateOutcome::VersionsEqual},
        {"the cache was cleared", std::nullopt, UpdateOutcome::OlderVersionKept},
    };
    for (const Case& c : cases) {
        CLog log;
        log.SetLogFolder(m_site.Work() / "log");
        std::filesystem::remove(log.LogPath());
        UpdateJob job = m_site.Job();
        job.log = &log;
        m_site.InstallClient(kOldClient);
        m_site.RecordVersion("1005");
        std::filesystem::remove_all(m_site.SettingsFolder());
        if (c.copy)
            m_site.WriteLocalCopy(*c.copy);
        m_site.PublishSettings("0999");
        m_site.PublishClient(kNewClient, "0999"); // a replayed release, validly signed

        UpdateReport report = Check(job);

        EXPECT_EQ(report.outcome, c.outcome) << c.what;
        ExpectFlags(true, true);
        EXPECT_EQ(m_site.Client(), kOldClient) << c.what;
        EXPECT_EQ(m_site.RecordedVersion(), "1005") << c.what;
        EXPECT_EQ(Requests("GET //pelmo HTTP/1.1"), 0) << c.what;
        if (c.outcome == UpdateOutcome::OlderVersionKept) {
            EXPECT_NE(ReadWholeFile(log.LogPath())
                          .find("The published client version 0999 is older than the installed "
                                "1005; the installed client stays."),
                      std::string::npos)
                << c.what << ": " << ReadWholeFile(log.LogPath());
        }
        ExpectNoLeftovers();
    }
}

TEST_F(UpdateCheckTest, TheRecordFollowsEachVerifiedClientAndNothingElse) {
    // An install from before the record: the copy decides nothing, and the
    // client is recorded once the published signature names it.
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kNewClient, "1005");
    EXPECT_EQ(Check().outcome, UpdateOutcome::VersionsEqual);
    EXPECT_FALSE(std::filesystem::exists(m_site.RecordPath()));
    m_site.PublishClient(kOldClient, "1005");
    EXPECT_EQ(Check().outcome, UpdateOutcome::VersionsEqual);
    EXPECT_EQ(m_site.RecordedVersion(), "1005");

    // A failed install records nothing; a good one its version.
    m_site.PublishSettings("1006");
    m_site.PublishFile("pelmo", kNewClient);
    EXPECT_EQ(Check().outcome, UpdateOutcome::ClientUpdateFailed);
    EXPECT_EQ(m_site.RecordedVersion(), "1005");
    m_site.PublishClient(kNewClient, "1006");
    EXPECT_EQ(Check().outcome, UpdateOutcome::ClientUpdated);
    EXPECT_EQ(m_site.RecordedVersion(), "1006");
    struct stat status;
    ASSERT_EQ(stat(m_site.RecordPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // A record that is no record of the updater's bounds nothing.
    for (const std::string& bad : {std::string("1007"), std::string(300, '9') + "\n"}) {
        WriteWholeFile(m_site.RecordPath(), bad);
        m_site.WriteLocalCopy("1006");
        m_site.PublishSettings("1004");
        m_site.PublishClient(kOldClient, "1004");
        EXPECT_EQ(Check().outcome, UpdateOutcome::ClientUpdated) << bad.size();
        EXPECT_EQ(m_site.RecordedVersion(), "1004");
    }
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, AClientThatFailsItsCheckKeepsTheOldOneAndTheOldVersion) {
    struct Case {
        const char* what;
        std::string client;
        std::optional<std::string> signature; // nothing: none published
        bool keyConfigured = true;
    };
    TestKeyPair stranger = MakeTestKeyPair();
    const TestKeyPair& key = m_site.Key();
    const std::string library = "\x7f"
                                "ELF the published encoder library";
    const Case cases[] = {
        {"tampered client", kNewClient + "rm -rf /\n",
         SignPublished("pelmo", "1006", kNewClient, key)},
        {"swapped name: the library served as the client", library,
         SignPublished("lame_enc.so", "1006", library, key)},
        {"mismatched version", kNewClient, SignPublished("pelmo", "1007", kNewClient, key)},
        {"signature over the bytes alone", kNewClient, SignDetached(kNewClient, key)},
        {"signature by another key", kNewClient,
         SignPublished("pelmo", "1006", kNewClient, stranger)},
        {"missing signature", kNewClient, std::nullopt},
        {"garbage signature", kNewClient, std::string("not a signature")},
        {"empty client", "", SignPublished("pelmo", "1006", "", key)},
        {"no signing key configured", kNewClient, SignPublished("pelmo", "1006", kNewClient, key),
         false},
    };
    for (const Case& c : cases) {
        m_site.InstallClient(kOldClient);
        m_site.WriteLocalCopy("1005");
        m_site.PublishSettings("1006");
        m_site.PublishFile("pelmo", c.client);
        if (c.signature)
            m_site.PublishFile("pelmo.sig", *c.signature);
        else
            m_site.Unpublish("pelmo.sig");
        UpdateJob job = m_site.Job();
        if (!c.keyConfigured)
            job.signingKey.clear();

        UpdateReport report = Check(job);

        EXPECT_EQ(report.outcome, UpdateOutcome::ClientUpdateFailed) << c.what;
        ExpectFlags(false, false);
        EXPECT_EQ(m_site.Client(), kOldClient) << c.what;
        // The next run tries again instead of starting the old client for ever.
        EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005")) << c.what;
        ExpectNoLeftovers();
    }
    EXPECT_TRUE(m_messages.Texts().empty());

    // Once a good client is published, the next run installs it.
    m_site.PublishClient(kNewClient, "1006");
    EXPECT_EQ(Check().outcome, UpdateOutcome::ClientUpdated);
    EXPECT_EQ(m_site.Client(), kNewClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1006"));
}

// A check that cannot complete never strands a pupil: with a client
// installed it falls back to it, naming the kind of problem for the splash
// and the reason for IT in pelmoupdate.log; with none installed the designed
// message stays, and the log still says why.
TEST(UpdateFallback, EachCheckThatCannotCompleteNamesItsKindAndStartsTheInstalledClient) {
    DeadAddress dead;
    struct Case {
        const char* what;
        std::string siteDirectives;
        std::function<void(const Deployment&, UpdateJob&)> arrange;
        UpdateOutcome outcome;
        CheckProblem problem;
        std::string logged;
    };
    const Case cases[] = {
        {"site down", "",
         [&](const Deployment&, UpdateJob& job) { job.contentUrl = dead.BaseUrl(); },
         UpdateOutcome::SettingsDownloadFailed, CheckProblem::Network,
         "No answer from the content site for the settings file " + dead.BaseUrl() +
             "/pelmocfg.xml: check this computer's network"},
        {"settings file not published", "", [](const Deployment&, UpdateJob&) {},
         UpdateOutcome::SettingsDownloadFailed, CheckProblem::Publishing,
         "The content site answered HTTP status 404 for the settings file "},
        {"signature refused", "",
         [](const Deployment& site, UpdateJob&) {
             site.PublishSettings("1006");
             site.PublishFile("pelmo", kNewClient);
             site.PublishFile("pelmo.sig", SignPublished("pelmo", "1007", kNewClient, site.Key()));
         },
         UpdateOutcome::ClientUpdateFailed, CheckProblem::Publishing,
         "is not signed as pelmo 1006"},
        {"no signing key", "",
         [](const Deployment& site, UpdateJob& job) {
             site.PublishSettings("1006");
             site.PublishClient(kNewClient, "1006");
             job.signingKey.clear();
         },
         UpdateOutcome::ClientUpdateFailed, CheckProblem::Configuration,
         "No signing key is set (PELMO_SIGNING_KEY)"},
        {"no content site", "", [](const Deployment&, UpdateJob& job) { job.contentUrl.clear(); },
         UpdateOutcome::NoContentSite, CheckProblem::Configuration,
         "no content site is set: set PELMO_CONTENT_URL in "},
        {"redirected to another origin",
         "location = /pelmocfg.xml { return 302 http://localhost:$server_port/pelmocfg.xml; }",
         [](const Deployment& site, UpdateJob&) { site.PublishSettings("1005"); },
         UpdateOutcome::SettingsDownloadFailed, CheckProblem::Configuration,
         " to http://localhost:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deployment site(c.siteDirectives);
        ASSERT_TRUE(site.SiteIsRunning());
        CLog log;
        log.SetLogFolder(site.Work() / "log");
        UpdateJob job = site.Job();
        job.log = &log;
        c.arrange(site, job);
        for (const bool installed : {true, false}) {
            SCOPED_TRACE(installed ? "client installed" : "no client");
            std::filesystem::remove_all(site.Work() / "log");
            std::filesystem::remove(site.ClientPath());
            if (installed)
                site.InstallClient(kOldClient);
            site.WriteLocalCopy("1005");
            UpdateFlags flags;
            RecordingMessageBox messages;

            UpdateReport report = CheckForUpdate(job, flags, messages);

            EXPECT_EQ(report.outcome,
                      installed ? c.outcome : UpdateOutcome::ClientMissingDownloadFailed);
            EXPECT_EQ(report.problem, c.problem);
            EXPECT_FALSE(flags.startClient);
            EXPECT_EQ(flags.fallback, installed ? c.problem : CheckProblem::None);
            EXPECT_EQ(messages.Texts(), installed ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"更新pelmo失败！"});
            const std::string text = ReadWholeFile(log.LogPath());
            const std::string opening = "The update check could not complete (" +
                                        std::string(ProblemText(c.problem)) + " problem): ";
            EXPECT_NE(text.find(opening), std::string::npos) << text;
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            EXPECT_NE(text.find(installed ? "; the installed client " + site.ClientPath().string() +
                                                " starts."
                                          : "; no client is installed, so none starts."),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("pelmo  "), std::string::npos) << text; // no empty version
            if (installed) {
                EXPECT_EQ(site.Client(), kOldClient);
            }
        }
    }
}

TEST_F(UpdateCheckTest, FirstRunFetchesTheClientWhateverItsVersionAboveTheRecord) {
    m_site.InstallClient(kOldClient);
    m_site.RecordVersion("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kNewClient, "1005");

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::FirstRunClientUpdated);
    ExpectFlags(true, true);
    EXPECT_EQ(m_site.Client(), kNewClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    EXPECT_TRUE(std::filesystem::is_directory(m_site.SettingsFolder()));
    ExpectNoLeftovers();

    // The next run finds its copy and compares.
    EXPECT_EQ(Check().outcome, UpdateOutcome::VersionsEqual);
}

TEST_F(UpdateCheckTest, FirstRunWithAFailedClientDownloadShowsTheNetworkNotice) {
    m_site.InstallClient(kOldClient);
    m_site.PublishSettings("1005");
    m_site.PublishFile("pelmo", kNewClient); // no signature

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::FirstRunClientUpdateFailed);
    ExpectFlags(false, false);
    EXPECT_EQ(m_site.Client(), kOldClient);
    // No copy yet: the next run is a first run again.
    EXPECT_FALSE(std::filesystem::exists(m_site.LocalCopyPath()));
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, AFailedSettingsDownloadKeepsTheCopyAndTheClient) {
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishClient(kNewClient, "1006"); // no pelmocfg.xml: 404

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::SettingsDownloadFailed);
    ExpectFlags(false, false);
    EXPECT_EQ(m_site.Client(), kOldClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, WithoutNetworkNothingChanges) {
    DeadAddress dead;
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    UpdateJob job = m_site.Job();
    job.contentUrl = dead.BaseUrl();

    EXPECT_EQ(Check(job).outcome, UpdateOutcome::SettingsDownloadFailed);
    ExpectFlags(false, false);
    EXPECT_EQ(m_site.Client(), kOldClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));

    // A missing client cannot come either: the message, and the window stays
    // without the network notice.
    std::filesystem::remove(m_site.ClientPath());
    EXPECT_EQ(Check(job).outcome, UpdateOutcome::ClientMissingDownloadFailed);
    ExpectFlags(false, true);
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"更新pelmo失败！"});
    EXPECT_TRUE(m_site.ProgramFolderEntries().empty());
}

TEST_F(UpdateCheckTest, AMissingClientIsFetchedFirstThenTheCheckRuns) {
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kNewClient, "1005");

    UpdateReport report = Check();

    EXPECT_EQ(report.outcome, UpdateOutcome::VersionsEqual);
    ExpectFlags(true, true);
    EXPECT_EQ(m_site.Client(), kNewClient);
    // The settings file first: the client's signature must name its version.
    std::vector<std::string> requests = m_site.SiteRequests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_NE(requests[0].find("\"GET //pelmocfg.xml HTTP/1.1\""), std::string::npos);
    EXPECT_NE(requests[1].find("\"GET /pelmo HTTP/1.1\""), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("\"GET /pelmo.sig HTTP/1.1\""), std::string::npos) << requests[2];
    EXPECT_NE(requests[3].find("\"GET //pelmocfg.xml HTTP/1.1\""), std::string::npos);
    ExpectNoLeftovers();
}

TEST_F(UpdateCheckTest, AMissingClientWithABadSignatureIsNotInstalled) {
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    m_site.PublishFile("pelmo", kNewClient);
    m_site.PublishFile("pelmo.sig", SignPublished("pelmo", "1004", kNewClient, m_site.Key()));

    EXPECT_EQ(Check().outcome, UpdateOutcome::ClientMissingDownloadFailed);
    ExpectFlags(false, true);
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"更新pelmo失败！"});
    EXPECT_TRUE(m_site.ProgramFolderEntries().empty());
    // The local copy keeps its version: nothing was installed.
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
}

TEST_F(UpdateCheckTest, ALockedCopyCountsAsAFirstRun) {
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kNewClient, "1005");
    // Another updater holds the copy.
    std::FILE* holder = std::fopen(m_site.LocalCopyPath().c_str(), "r+");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(flock(fileno(holder), LOCK_EX), 0);

    EXPECT_EQ(Check().outcome, UpdateOutcome::FirstRunClientUpdated);
    EXPECT_EQ(m_site.Client(), kNewClient);
    std::fclose(holder);
}

TEST(SignedDownload, ACutBodyKeepsTheOldProgram) {
    TempDir temp;
    FaultSite site(temp.Path() / "fault");
    ASSERT_TRUE(site.IsRunning());
    TestKeyPair key = MakeTestKeyPair();
    std::string target = temp / "pelmo";
    WriteWholeFile(target, kOldClient);
    // Content-Length 70000 with 500 bytes sent: the signature is never even asked for.
    EXPECT_FALSE(InstallSignedDownload(site.Url() + "cut/70000/500", target, key.publicBase64,
                                       "pelmo", "1006"));
    EXPECT_EQ(ReadWholeFile(target), kOldClient);
    EXPECT_EQ(site.CountRequests("/cut/70000/500.sig"), 0);
    // A good body without its signature beside it is not installed either.
    WriteWholeFile(site.Root() / "pelmo", kNewClient);
    EXPECT_FALSE(InstallSignedDownload(site.Url() + "files/pelmo", target, key.publicBase64,
                                       "pelmo", "1006"));
    EXPECT_EQ(ReadWholeFile(target), kOldClient);
    std::vector<std::string> left;
    for (auto& entry : std::filesystem::directory_iterator(temp.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fault", "pelmo"}));
}

// A pupil's own client starts only while the version recorded for it is
// newer than the installed one's; a package upgrade that brings one as new
// or newer makes it go, with the links beside it, at the next start.
// Checked as nobody, for whom the program folder is not writable.
TEST(ClientFolders, ThePupilsClientRunsOnlyWhileNewerThanTheInstalledOne) {
    const struct {
        const char* what;
        std::optional<std::string> pupils, installed; // the records
        bool pupilsStarts;
    } cases[] = {
        {"newer", "1006", "1005", true},
        {"as new", "1005", "1005", false},
        {"older", "1004", "1005", false},
        {"the pupil's without a record", std::nullopt, "1005", false},
        {"an install without a record", "1004", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::filesystem::path program = temp.Path() / "bin", pupil = temp.Path() / "mine";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(pupil);
        WriteWholeFile(program / "pelmo", kOldClient);
        WriteWholeFile(program / "lame_enc.so", "library");
        WriteWholeFile(pupil / "pelmo", kNewClient);
        WriteWholeFile(pupil / "notes", "the pupil's own");
        if (c.installed) {
            ASSERT_TRUE(WriteVersionRecord(program.string(), *c.installed));
        }
        if (c.pupils) {
            ASSERT_TRUE(WriteVersionRecord(pupil.string(), *c.pupils));
        }
        std::filesystem::create_symlink(program / "lame_enc.so", pupil / "lame_enc.so");
        chmod((program / "pelmo").c_str(), 0755);
        chmod((pupil / "pelmo").c_str(), 0755);
        for (const auto& entry : std::filesystem::directory_iterator(pupil))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
        for (const auto& path : {temp.Path(), pupil})
            ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
        const int status = RunUnprivileged([&] {
            ClientFolders folders(program.string(), pupil.string());
            if (!folders.UsesPerUserFolder())
                return 3;
            return folders.ClientToStart() == (pupil / "pelmo").string() ? 1 : 0;
        });
        EXPECT_EQ(status, c.pupilsStarts ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(pupil / "pelmo"), c.pupilsStarts);
        EXPECT_EQ(std::filesystem::is_symlink(pupil / "lame_enc.so"), c.pupilsStarts);
        EXPECT_TRUE(std::filesystem::exists(pupil / "notes"));
        EXPECT_EQ(ReadVersionRecord(pupil.string()), c.pupils);
    }
}

TEST(StartClient, SpawnsTheProgramWithoutAShell) {
    TempDir temp;
    std::string log = temp / "starts.log";
    setenv("PELMO_STANDIN_LOG", log.c_str(), 1);
    // A name a shell would take apart; posix_spawn takes it as it stands.
    std::string path = temp / "pelmo; touch injected";
    WriteWholeFile(path, Deployment::StandInClient("started"));
    chmod(path.c_str(), 0755);

    EXPECT_TRUE(StartClient(path));
    EXPECT_TRUE(WaitUntil(5s, [&] { return ReadWholeFile(log) == "started\n"; }));
    EXPECT_FALSE(std::filesystem::exists(temp / "injected"));
    EXPECT_FALSE(StartClient(temp / "absent"));
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(StartClient, TheSettingsTakeThePlaceOfTheUpdatersOwnInTheClientsEnvironment) {
    TempDir temp;
    std::string seen = temp / "seen";
    std::string path = temp / "pelmo";
    WriteWholeFile(path, "#!/bin/sh\necho \"$PELMO_CONTENT_URL $PELMO_UPLOAD_HOST $HOME\" > '" +
                             seen + "'\n");
    chmod(path.c_str(), 0755);
    setenv("PELMO_CONTENT_URL", "http://updater-own.example/", 1);

    EXPECT_TRUE(StartClient(
        path, {"PELMO_CONTENT_URL=http://school.example/", "PELMO_UPLOAD_HOST=up.school.example"}));
    unsetenv("PELMO_CONTENT_URL");
    EXPECT_TRUE(WaitUntil(5s, [&] { return !ReadWholeFile(seen).empty(); }));
    EXPECT_EQ(ReadWholeFile(seen), std::string("http://school.example/ up.school.example ") +
                                       std::getenv("HOME") + "\n");
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(UpdateCheckTest, AnInstalledClientThatIsThePublishedOneIsNotDownloadedAgain) {
    // The published client's signature names it and its version: the client
    // already installed is that one (a fresh account, or a cache cleared
    // with the updater's copy in it).
    m_site.InstallClient(kNewClient);
    m_site.PublishSettings("1006");
    m_site.PublishClient(kNewClient, "1006");

    UpdateReport first = Check();
    EXPECT_EQ(first.outcome, UpdateOutcome::FirstRunClientUpdated);
    ExpectFlags(true, true);
    m_site.WriteLocalCopy("1005");
    UpdateReport differ = Check();
    EXPECT_EQ(differ.outcome, UpdateOutcome::ClientUpdated);

    EXPECT_EQ(Requests("GET //pelmo HTTP/1.1"), 0);
    EXPECT_EQ(Requests("GET //pelmo.sig HTTP/1.1"), 2);
    EXPECT_EQ(m_site.Client(), kNewClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1006"));
    ExpectNoLeftovers();

    // Signed for another version it is not the published one.
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1007");
    Check();
    EXPECT_EQ(Requests("GET //pelmo HTTP/1.1"), 1);
}

TEST_F(UpdateCheckTest, SettingsFilesAboveOneMebibyteAreNotRead) {
    m_site.InstallClient(kOldClient);
    m_site.RecordVersion("1005");
    m_site.PublishSettings("1005");
    m_site.PublishClient(kOldClient, "1005");
    // A kept copy of a gigabyte counts as none.
    m_site.WriteLocalCopy("1005");
    ASSERT_EQ(truncate(m_site.LocalCopyPath().c_str(), 1 << 30), 0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(Check().outcome, UpdateOutcome::FirstRunClientUpdated);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    // A published one is not read either.
    std::string large = Deployment::SettingsFile("1006");
    large.resize(kMaxOutsideDocumentSize + 1, ' ');
    m_site.PublishFile("pelmocfg.xml", large);
    EXPECT_EQ(Check().outcome, UpdateOutcome::SettingsCopyUnreadable);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
    ExpectNoLeftovers();
}

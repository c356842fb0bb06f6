#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/updater/Deployment.h"
#include "updater/ClientStart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace pelmo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kOldClient = Deployment::StandInClient("old");
const std::string kNewClient = Deployment::StandInClient("new");

struct ProgramRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

ProgramRun RunToEnd(const std::vector<std::string>& argv) {
    ChildProcess process(argv, {.captureOutput = true});
    ProgramRun run;
    while (auto line = process.ReadLine(30s))
        run.lines.push_back(*line);
    run.exitCode = process.WaitForExit(30s).value_or(-1);
    return run;
}

class PelmoUpdateProgramTest : public testing::Test {
protected:
    explicit PelmoUpdateProgramTest(const std::string& siteDirectives = {})
        : m_site(siteDirectives) {
        m_site.InstallUpdater();
        m_site.ExportEnvironment();
    }
    Deployment m_site;
};

} // namespace

TEST_F(PelmoUpdateProgramTest, CheckPrintsTheOutcomeAndTheVersions) {
    ASSERT_TRUE(m_site.SiteIsRunning());
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1006");
    m_site.PublishClient(kNewClient, "1006");
    // The current folder is not the program folder: the update still goes
    // where the client is started from.
    ScopedWorkingFolder elsewhere;

    ProgramRun updated = RunToEnd(m_site.UpdaterCommand({"--update-only"}));
    EXPECT_EQ(updated.exitCode, 0);
    EXPECT_EQ(updated.lines, (std::vector<std::string>{
                                 "outcome: versions differ; client update download succeeded",
                                 "local version: 1005", "remote version: 1006",
                                 "client: " + m_site.ClientPath().string()}));
    EXPECT_EQ(m_site.Client(), kNewClient);
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
    // --check never starts the client.
    EXPECT_FALSE(fs::exists(m_site.StartLog()));

    ProgramRun equal = RunToEnd(m_site.UpdaterCommand({"--check"}));
    EXPECT_EQ(equal.exitCode, 0);
    ASSERT_FALSE(equal.lines.empty());
    EXPECT_EQ(equal.lines[0], "outcome: versions equal");

    // A version that is a terminal's control sequence reaches it escaped,
    // and sorts below the installed one.
    m_site.PublishSettings("\x1b[2J");
    ProgramRun hostile = RunToEnd(m_site.UpdaterCommand({"--check"}));
    EXPECT_EQ(hostile.exitCode, 0);
    EXPECT_EQ(hostile.lines,
              (std::vector<std::string>{
                  "outcome: published version older than the installed one; installed client kept",
                  "local version: 1006", "remote version: \\x1b[2J",
                  "client: " + m_site.ClientPath().string()}));
    EXPECT_EQ(m_site.Client(), kNewClient);

    m_site.Unpublish("pelmocfg.xml");
    ProgramRun failed = RunToEnd(m_site.UpdaterCommand({"--check"}));
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_EQ(failed.lines[0], "outcome: remote settings download failed");
    ASSERT_EQ(failed.lines.size(), 5u);
    EXPECT_TRUE(failed.lines[3].starts_with(
        "problem: publishing: The content site answered HTTP status 404 for the settings file "))
        << failed.lines[3];

    // Every request names the updater as its agent.
    std::vector<std::string> requests = m_site.SiteRequests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& line : requests)
        EXPECT_NE(line.find("\"pelmoupdate\""), std::string::npos) << line;
}

TEST_F(PelmoUpdateProgramTest, SettingsComeFromTheEnvironmentToo) {
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1005");
    setenv("PELMO_CONTENT_URL", m_site.ContentUrl().c_str(), 1);
    ProgramRun run = RunToEnd({(m_site.ProgramFolder() / "pelmoupdate").string(), "--check"});
    unsetenv("PELMO_CONTENT_URL");
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "outcome: versions equal");

    ProgramRun usage = RunToEnd({(m_site.ProgramFolder() / "pelmoupdate").string(), "stray"});
    EXPECT_EQ(usage.exitCode, 2);
}

namespace {

// A site that sends 64 KiB a second: a 4 MiB client takes a minute.
class SlowSiteTest : public PelmoUpdateProgramTest {
protected:
    SlowSiteTest() : PelmoUpdateProgramTest("limit_rate 64k;") {}
};

bool HasPartialDownload(const Deployment& site) {
    for (const auto& entry : fs::directory_iterator(site.ProgramFolder())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".") && entry.is_regular_file() && entry.file_size() > 0)
            return true;
    }
    return false;
}

} // namespace

TEST_F(SlowSiteTest, AnUpdaterKilledMidDownloadLeavesAClientThatStarts) {
    m_site.InstallClient(kOldClient);
    m_site.WriteLocalCopy("1005");
    m_site.PublishSettings("1006");
    m_site.PublishClient(kNewClient + "# " + std::string(4 << 20, 'x') + "\n", "1006");

    {
        ChildProcess updater(m_site.UpdaterCommand({"--check"}));
        ASSERT_TRUE(WaitUntil(20s, [&] { return HasPartialDownload(m_site); }));
        kill(updater.Pid(), SIGKILL);
        EXPECT_EQ(updater.WaitForExit(10s), 128 + SIGKILL);
    }

    EXPECT_EQ(m_site.Client(), kOldClient);
    EXPECT_EQ(m_site.LocalCopy(), Deployment::SettingsFile("1005"));
    ASSERT_TRUE(StartClient(m_site.ClientPath().string()));
    EXPECT_TRUE(WaitUntil(5s, [&] { return ReadWholeFile(m_site.StartLog()) == "old\n"; }));
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

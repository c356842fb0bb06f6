#pragma once

#include "tests/support/NginxSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSigning.h"
#include "updater/UpdateCheck.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pelmo {

// One school machine and its content site for updater tests: nginx serving a
// folder on loopback, a program folder, a per-user settings folder and a real
// signing key. The clients are stand-in programs that append their name to
// StartLog() when they start.
class Deployment {
public:
    explicit Deployment(const std::string& siteDirectives = {});

    bool SiteIsRunning() const { return m_site.IsRunning(); }
    std::string ContentUrl() const { return m_site.Url(); }
    std::vector<std::string> SiteRequests() const { return m_site.AccessLog(); }

    // A stand-in client that records `name` when it starts.
    static std::string StandInClient(const std::string& name);
    // A settings file with that client version text.
    static std::string SettingsFile(const std::string& version);

    void PublishSettings(const std::string& version) const;
    // The client and its signature by the deployment's key, as pelmo of version.
    void PublishClient(const std::string& bytes, const std::string& version) const;
    void PublishFile(const std::string& name, const std::string& bytes) const;
    void Unpublish(const std::string& name) const;

    void InstallClient(const std::string& bytes) const;
    void WriteLocalCopy(const std::string& version) const;
    // The installed client's version record, as an install or the updater writes it.
    void RecordVersion(const std::string& version) const;
    // The record's text; "" when there is none.
    std::string RecordedVersion() const;

    std::filesystem::path ProgramFolder() const { return m_temp.Path() / "bin"; }
    std::filesystem::path AppData() const { return m_temp.Path() / "appdata"; }
    std::filesystem::path SettingsFolder() const { return AppData() / "pelmodata" / "sz"; }
    std::filesystem::path ClientPath() const { return ProgramFolder() / "pelmo"; }
    // Takes the client when the program folder is not writable.
    std::filesystem::path UserProgramFolder() const { return m_temp.Path() / "user-program"; }
    std::filesystem::path LocalCopyPath() const { return SettingsFolder() / "pelmocfg1.xml"; }
    std::filesystem::path RecordPath() const { return ProgramFolder() / "pelmo.version"; }
    std::filesystem::path StartLog() const { return m_temp.Path() / "starts.log"; }
    std::filesystem::path Work() const { return m_temp.Path(); }

    std::string Client() const { return ReadWholeFile(ClientPath()); }
    std::string LocalCopy() const { return ReadWholeFile(LocalCopyPath()); }
    // Names in the program and settings folders, sorted.
    std::vector<std::string> ProgramFolderEntries() const;
    std::vector<std::string> SettingsFolderEntries() const;

    UpdateJob Job() const;

    // A copy of the built pelmoupdate in the program folder, as a school
    // installs it; its path.
    std::filesystem::path InstallUpdater() const;
    // pelmoupdate's argument vector with this deployment's settings.
    std::vector<std::string> UpdaterCommand(const std::vector<std::string>& options,
                                            const std::string& contentUrl = {}) const;
    // Points APPDATA and the stand-ins' start log at this deployment.
    void ExportEnvironment() const;
    const TestKeyPair& Key() const { return m_key; }

private:
    TempDir m_temp;
    NginxSite m_site;
    TestKeyPair m_key = MakeTestKeyPair();
};

} // namespace pelmo

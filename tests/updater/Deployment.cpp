#include "tests/updater/Deployment.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace pelmo {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

Deployment::Deployment(const std::string& siteDirectives)
    : m_site(m_temp.Path(), m_temp.Path() / "site", siteDirectives) {
    fs::create_directories(ProgramFolder());
}

std::string Deployment::StandInClient(const std::string& name) {
    return "#!/bin/sh\n# stand-in pelmo client\necho " + name + " >> \"$PELMO_STANDIN_LOG\"\n";
}

std::string Deployment::SettingsFile(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pelmo>\r\n  <DelMod></DelMod>\r\n"
           "  <Client>\r\n    <FilePELMO>" +
           version + "</FilePELMO>\r\n  </Client>\r\n</pelmo>\r\n";
}

void Deployment::PublishSettings(const std::string& version) const {
    PublishFile("pelmocfg.xml", SettingsFile(version));
}

void Deployment::PublishClient(const std::string& bytes, const std::string& version) const {
    PublishFile("pelmo", bytes);
    PublishFile("pelmo.sig", SignPublished("pelmo", version, bytes, m_key));
}

void Deployment::PublishFile(const std::string& name, const std::string& bytes) const {
    WriteWholeFile(m_temp.Path() / "site" / name, bytes);
}

void Deployment::Unpublish(const std::string& name) const {
    std::error_code ignored;
    fs::remove(m_temp.Path() / "site" / name, ignored);
}

void Deployment::InstallClient(const std::string& bytes) const {
    WriteWholeFile(ClientPath(), bytes);
    chmod(ClientPath().c_str(), 0755);
}

void Deployment::WriteLocalCopy(const std::string& version) const {
    fs::create_directories(SettingsFolder());
    WriteWholeFile(LocalCopyPath(), SettingsFile(version));
}

void Deployment::RecordVersion(const std::string& version) const {
    fs::create_directories(ProgramFolder());
    WriteWholeFile(RecordPath(), version + "\n");
}

std::string Deployment::RecordedVersion() const {
    std::string text = ReadWholeFile(RecordPath());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::vector<std::string> Deployment::ProgramFolderEntries() const {
    return Entries(ProgramFolder());
}

std::vector<std::string> Deployment::SettingsFolderEntries() const {
    return Entries(SettingsFolder());
}

UpdateJob Deployment::Job() const {
    return {ContentUrl(),
            m_key.publicBase64,
            ProgramFolder().string(),
            SettingsFolder().string(),
            nullptr,
            UserProgramFolder().string(),
            {}};
}

std::filesystem::path Deployment::InstallUpdater() const {
    fs::path installed = ProgramFolder() / "pelmoupdate";
    fs::copy_file(fs::path(PELMO_TEST_BINARY_DIR) / "bin" / "pelmoupdate", installed,
                  fs::copy_options::overwrite_existing);
    return installed;
}

std::vector<std::string> Deployment::UpdaterCommand(const std::vector<std::string>& options,
                                                    const std::string& contentUrl) const {
    std::vector<std::string> argv{(ProgramFolder() / "pelmoupdate").string(), "--content-url",
                                  contentUrl.empty() ? ContentUrl() : contentUrl, "--signing-key",
                                  m_key.publicBase64};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

void Deployment::ExportEnvironment() const {
    setenv("APPDATA", AppData().c_str(), 1);
    setenv("PELMO_STANDIN_LOG", StartLog().c_str(), 1);
}

} // namespace pelmo

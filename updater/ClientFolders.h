#pragma once

#include <string>
#include <vector>

namespace pelmo {

// Where the update check finds, installs and starts the client. The program
// folder of the install holds the installed client; when this user cannot
// write it (a system-wide install), a downloaded client goes to the per-user
// program folder instead, beside links to the installed companions (the
// player's files, lame_enc.so, the socket library), so that it runs there as
// it would in the program folder.
class ClientFolders {
public:
    // perUser empty: the program folder is always used.
    ClientFolders(std::string programFolder, std::string perUser);

    // True when downloads go to the per-user folder.
    bool UsesPerUserFolder() const { return m_usesPerUser; }
    // The client a download replaces: in the program folder when writable,
    // else in the per-user folder, which is then made and linked.
    std::string TargetClient() const;
    // The clients present, the one that would start first.
    std::vector<std::string> PresentClients() const;
    // The client to start: the per-user one when used, present and newer
    // than the installed one (by the versions recorded beside each); else
    // the installed one, and a per-user client not newer than it is removed
    // with its links.
    std::string ClientToStart() const;
    // The installed client now serves as the published one: a per-user client
    // that would start in its place is removed, with the links beside it.
    void PreferInstalledClient() const;

    std::string InstalledClient() const;

    // Where the record of a client verified now goes: beside the client
    // that starts (the per-user folder when used, else the program folder).
    std::string RecordFolder() const;
    // The folders whose records bound the versions this user may install.
    std::vector<std::string> RecordFolders() const;

private:
    std::string PerUserClient() const;
    bool PerUserClientIsNewer() const;
    void LinkCompanions() const;

    std::string m_programFolder;
    std::string m_perUser;
    bool m_usesPerUser = false;
};

} // namespace pelmo

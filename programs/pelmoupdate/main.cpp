// pelmoupdate: runs ahead of pelmo. Shows the splash window while it checks
// the client version published on the content site, replaces the client
// (only with a valid signature) when it changed, starts it and closes.
// --update-only (once --check) does the same check and update without a
// window and without starting the client, for deployments. A check that
// cannot complete shows the kind of problem, logs why in pelmoupdate.log and
// starts the installed client all the same.

#include "common/cmdline/CommandLine.h"
#include "common/files/PrivateFiles.h"
#include "common/folders/Folders.h"
#include "common/messagebox/UnattendedMessageBox.h"
#include "common/settings/SettingsFile.h"
#include "common/text/PrintableText.h"
#include "platform/gtk/SettingsProblem.h"
#include "programs/pelmoupdate/CRenewalApp.h"
#include "updater/ClientFolders.h"
#include "updater/UpdateCheck.h"

#include <cstdio>

namespace {

int RunCheckOnly(const pelmo::UpdateJob& job) {
    pelmo::UnattendedMessageBox messages;
    pelmo::UpdateFlags flags;
    pelmo::UpdateReport report = pelmo::CheckForUpdate(job, flags, messages);
    std::string client =
        pelmo::ClientFolders(job.programFolder, job.userProgramFolder).ClientToStart();
    // The versions come from files the content site wrote: no raw control bytes.
    std::printf("outcome: %s\nlocal version: %s\nremote version: %s\n",
                pelmo::OutcomeText(report.outcome),
                pelmo::EscapeControlBytes(report.localVersion).c_str(),
                pelmo::EscapeControlBytes(report.remoteVersion).c_str());
    if (report.problem != pelmo::CheckProblem::None)
        std::printf("problem: %s: %s\n", pelmo::ProblemText(report.problem), report.reason.c_str());
    std::printf("client: %s\n", client.c_str());
    std::fflush(stdout);
    return pelmo::ClientMayStart(report.outcome) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmoupdate",
        "Show the pelmo splash, bring the pelmo client up to the version the content site "
        "publishes (signed downloads only), then start it.",
        {{"--update-only", "",
          "check and update the client without a window and without starting it; print the "
          "outcome and the versions; exit 0 when the client may start, 1 otherwise"},
         {"--check", "", "the former name of --update-only (it updates too)"}},
        true,
        {"--content-url", "--signing-key", "--max-download-size"}};
    pelmo::Settings settings = pelmo::Settings::BuildDefaults();
    int exitCode = 0;
    std::string settingsProblem;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode, &settingsProblem);
    if (!line) {
        if (!settingsProblem.empty()) {
            pelmo::CLog log("pelmoupdate.log");
            pelmo::ReportSettingsProblem(argc, argv, "pelmoupdate", settingsProblem, log);
        }
        return exitCode;
    }
    if (!line->Arguments().empty())
        return pelmo::CommandLine::ReportUsageError(info, "no arguments are taken");
    // The copy in the pupil's cache and the pupil's own client; an
    // installed client is made 0755 all the same.
    pelmo::KeepNewFilesPrivate();
    pelmo::ClosePrivateFolder(pelmo::UserDataFolder());

    if (settings.contentUrl.empty())
        std::fprintf(stderr, "pelmoupdate: %s\n", pelmo::NoContentSiteMessage().c_str());
    // Its own file: the client's start empties RunLog.log.
    pelmo::CLog log("pelmoupdate.log");
    pelmo::UpdateJob job{settings.contentUrl,
                         settings.signingKey,
                         pelmo::ProgramFolder(),
                         pelmo::SettingsFolder(),
                         &log,
                         pelmo::UserProgramFolder(),
                         settings.Assignments()};
    if (line->Has("--update-only") || line->Has("--check"))
        return RunCheckOnly(job);
    return pelmo::CRenewalApp(job).Run(argc, argv);
}

#include "programs/pelmoupdate/CRenewalApp.h"

#include "platform/glib/GLibMainLoop.h"
#include "platform/gtk/GtkSplashWindow.h"
#include "platform/gtk/MessageBoxFactory.h"
#include "updater/CRenewalDlg.h"
#include "updater/ClientFolders.h"
#include "updater/ClientStart.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <unistd.h>

namespace pelmo {

int CRenewalApp::Run(int argc, char** argv) {
    // Through XWayland where the session offers it (a centred, topmost
    // splash), natively on Wayland otherwise. GDK_BACKEND still rules.
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "pelmoupdate: cannot open the display (DISPLAY or WAYLAND_DISPLAY): "
                             "the splash needs a desktop session; --update-only runs without "
                             "one\n");
        return 1;
    }
    GLibMainLoop loop;
    loop.QuitOnTerminationSignals();
    auto messages = MakeMessageBox();
    UpdateJob job = m_job;
    CRenewalDlg dialog(
        loop, *messages,
        [job, &messages](UpdateFlags& flags) { return CheckForUpdate(job, flags, *messages); },
        [job] {
            ClientFolders folders(job.programFolder, job.userProgramFolder);
            return StartClient(folders.ClientToStart(), job.clientSettings);
        });
    GtkSplashWindow window(dialog, "/org/pelmo/pelmoupdate/", [&loop] { loop.Quit(); });
    dialog.SetView(&window);
    window.Show();
    dialog.OnInitDialog();
    loop.Run();
    if (!dialog.IsCheckFinished()) {
        // A download still waits for the network; the program ends without it.
        std::fflush(nullptr);
        _exit(0);
    }
    return 0;
}

} // namespace pelmo

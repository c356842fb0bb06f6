#include "platform/gtk/SettingsProblem.h"

#include "platform/gtk/MessageBoxFactory.h"

#include <gtk/gtk.h>
#include <unistd.h>

namespace pelmo {

bool StartedFromTerminal() {
    return isatty(STDIN_FILENO) || isatty(STDERR_FILENO);
}

void ReportSettingsProblem(int& argc, char**& argv, const std::string& program,
                           const std::string& problem, CLog& log) {
    log.WriteLine("Settings problem, " + program + " did not start: " + problem, "main", 2);
    if (StartedFromTerminal())
        return;
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(&argc, &argv))
        return;
    // For the pupil a sentence to pass on; for IT the line to mend.
    MakeMessageBox()->Show(
        program + " 的设置有误，无法启动。请告诉老师或学校的电脑管理员。\n\n" + problem, program);
}

} // namespace pelmo

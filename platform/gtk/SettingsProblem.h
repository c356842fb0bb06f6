#pragma once

#include "common/log/Log.h"

#include <string>

namespace pelmo {

// A problem in the settings (a settings-file line, the environment, a
// setting option) that keeps the program from starting, where its user
// sees it: always one line in log; and, for a program started from the
// desktop (neither standard input nor standard error is a terminal, so the
// command line's message reaches nobody), a message box with the problem,
// which names the file, the line and the valid form.
void ReportSettingsProblem(int& argc, char**& argv, const std::string& program,
                           const std::string& problem, CLog& log);

// True when the program was started from a terminal.
bool StartedFromTerminal();

} // namespace pelmo

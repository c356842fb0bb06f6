#pragma once

#include "client/shell/CVoxhallDlg.h"

namespace pelmo {

// The application object: runs the main window modally, once; the program
// ends when it returns.
class CVoxhallApp {
public:
    // Constructs the main window, runs it, and destroys it (the server
    // stopped first, then its members in reverse order). Returns false: the
    // program ends here, without a message loop of its own.
    bool InitInstance(VoxhallServices& services);

    // The upload's finished message, for the main window while it exists.
    void OnUploadFinished(unsigned long wParam, long lParam);

    // How the main window ended (kDialogOk, kDialogCancel); 0 before.
    int LastResult() const { return m_lastResult; }

private:
    CVoxhallDlg* m_mainWindow = nullptr;
    int m_lastResult = 0;
};

} // namespace pelmo

#include "client/shell/CVoxhallApp.h"

namespace pelmo {

bool CVoxhallApp::InitInstance(VoxhallServices& services) {
    CVoxhallDlg dialog(services);
    m_mainWindow = &dialog;
    m_lastResult = dialog.DoModal();
    m_mainWindow = nullptr;
    return false;
}

void CVoxhallApp::OnUploadFinished(unsigned long wParam, long lParam) {
    if (m_mainWindow)
        m_mainWindow->OnUploadFinished(wParam, lParam);
}

} // namespace pelmo

#pragma once

#include "common/messagebox/MessageBox.h"

#include <memory>

namespace pelmo {

// The unattended message box when PELMO_UNATTENDED=1, else the GTK dialog
// (which needs gtk_init first).
std::unique_ptr<IMessageBox> MakeMessageBox();

} // namespace pelmo

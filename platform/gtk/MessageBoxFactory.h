#pragma once

#include "common/messagebox/MessageBox.h"
#include "platform/gtk/GtkMessageBox.h"

#include <memory>

namespace pelmo {

// The unattended message box when PELMO_UNATTENDED=1, else the GTK dialog
// (which needs gtk_init first), transient for the parent window.
std::unique_ptr<IMessageBox> MakeMessageBox(GtkMessageBox::ParentWindow parent = {});

} // namespace pelmo

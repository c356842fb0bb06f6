/*
 * Chooses the message box at run time: unattended runs get their own, others GTK's.
 */
#include "MessageBoxFactory.h"

#include "GtkMessageBox.h"
#include "UnattendedMessageBox.h"

namespace pelmo {

std::unique_ptr<IMessageBox> MakeMessageBox() {
    if (IsUnattendedRun())
        return std::make_unique<UnattendedMessageBox>();
    return std::make_unique<GtkMessageBox>();
}

} // namespace pelmo

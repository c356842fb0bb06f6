#include "platform/gtk/MessageBoxFactory.h"

#include "common/messagebox/UnattendedMessageBox.h"
#include "platform/gtk/GtkMessageBox.h"

namespace pelmo {

std::unique_ptr<IMessageBox> MakeMessageBox(GtkMessageBox::ParentWindow parent) {
    if (IsUnattendedRun())
        return std::make_unique<UnattendedMessageBox>();
    return std::make_unique<GtkMessageBox>(std::move(parent));
}

} // namespace pelmo

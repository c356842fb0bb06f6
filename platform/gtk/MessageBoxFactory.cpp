#include "platform/gtk/MessageBoxFactory.h"

#include "platform/gtk/GtkMessageBox.h"
#include "common/messagebox/UnattendedMessageBox.h"

namespace pelmo {

std::unique_ptr<IMessageBox> MakeMessageBox() {
    if (IsUnattendedRun())
        return std::make_unique<UnattendedMessageBox>();
    return std::make_unique<GtkMessageBox>();
}

} // namespace pelmo

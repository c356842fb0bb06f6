#pragma once

#include "common/messagebox/MessageBox.h"

#include <functional>
#include <thread>
#include <utility>

typedef struct _GtkWindow GtkWindow;

namespace pelmo {

// A modal GtkMessageDialog with an OK button. Calls from other threads are
// carried to the main context and wait there for the answer.
// Construct it on the GTK main thread.
class GtkMessageBox final : public IMessageBox {
public:
    // The window a dialog is transient for, asked each time one shows; none
    // (or null: no window yet, or no more): the dialog stands alone.
    using ParentWindow = std::function<GtkWindow*()>;

    explicit GtkMessageBox(ParentWindow parent = {})
        : m_mainThread(std::this_thread::get_id()), m_parent(std::move(parent)) {}

    void Show(const std::string& text, const std::string& caption) override;

private:
    void ShowOnMainThread(const std::string& text, const std::string& caption);

    std::thread::id m_mainThread;
    ParentWindow m_parent;
};

} // namespace pelmo

#pragma once

#include "common/messagebox/MessageBox.h"

#include <thread>

typedef struct _GtkWindow GtkWindow;

namespace pelmo {

// A modal GtkMessageDialog with an OK button. Calls from other threads are
// carried to the main context and wait there for the answer.
// Construct it on the GTK main thread.
class GtkMessageBox final : public IMessageBox {
public:
    GtkMessageBox() : m_mainThread(std::this_thread::get_id()) {}

    // The dialog is transient for parent when one is set.
    void SetParent(GtkWindow* parent) { m_parent = parent; }

    void Show(const std::string& text, const std::string& caption) override;

private:
    void ShowOnMainThread(const std::string& text, const std::string& caption);

    std::thread::id m_mainThread;
    GtkWindow* m_parent = nullptr;
};

} // namespace pelmo

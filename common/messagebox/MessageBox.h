#pragma once

#include <string>

namespace pelmo {

// A modal message with an OK button. Every message the user must see goes
// through one of these, so tests and unattended runs can stand in for the dialog.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;

    // Returns once the message was answered. Safe to call from any thread.
    virtual void Show(const std::string& text, const std::string& caption) = 0;
};

} // namespace pelmo

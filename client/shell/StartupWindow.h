#pragma once

#include <string>

namespace pelmo {

// What the start-up needs of the main window; the window runs it on its
// own thread, and tests and tools stand in for it.
class IStartupWindow {
public:
    virtual ~IStartupWindow() = default;

    // The "loading" label goes once the boot movie is handed to the player.
    virtual void HideLoadingLabel() = 0;

    // A modal message with an OK button, owned by the window.
    virtual void ShowMessage(const std::string& text) = 0;
};

} // namespace pelmo

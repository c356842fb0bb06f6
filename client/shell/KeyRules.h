#pragma once

namespace pelmo {

inline constexpr unsigned kEnterKey = 13;
inline constexpr unsigned kEscapeKey = 27;

// A keyboard message as the window sees it before its own key handling.
struct KeyMessage {
    bool keyDown = true; // a press (false: a release or a character)
    unsigned key = 0;    // the virtual key: 13 Enter, 27 Escape
    bool playerHasFocus = false;
};

enum class KeyDecision {
    DeliverToPlayer, // hand the message straight to the player
    Swallow,         // handled: nothing happens
    Default,         // the window's usual handling
};

// Enter reaches the movie when the player has the focus; otherwise a press
// of Escape or Enter does nothing, so neither ever ends the window.
KeyDecision PreTranslateMessage(const KeyMessage& message);

} // namespace pelmo

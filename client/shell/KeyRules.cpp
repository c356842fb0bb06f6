#include "client/shell/KeyRules.h"

namespace pelmo {

KeyDecision PreTranslateMessage(const KeyMessage& message) {
    if (message.playerHasFocus && message.key == kEnterKey)
        return KeyDecision::DeliverToPlayer;
    if (message.keyDown && (message.key == kEscapeKey || message.key == kEnterKey))
        return KeyDecision::Swallow;
    return KeyDecision::Default;
}

} // namespace pelmo

#pragma once

#include "client/bridge/BridgeCommands.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

class CXml;

// How a command's word is recognised in a movie call.
enum class CommandTest {
    ExactName,     // the call's name attribute equals the word
    WordInText,    // the word occurs in the raw request at byte offset 2 or later
    WordInTextAt1, // the same from byte offset 1
};

struct BridgeCommand {
    std::string_view word;
    CommandTest test;
    // Runs the command; the result is the reply to the call, if any.
    std::optional<std::string> (*run)(const CXml& request, IBridgeCommands& commands);
};

// The fourteen commands, in the order they are tried.
const std::array<BridgeCommand, 14>& CommandTable();

// Whether a command's test holds for a call with this name and raw text.
bool CommandMatches(const BridgeCommand& command, std::string_view name, std::string_view request);

// The operating system's name for getOSVersion: Linux has no Windows
// version to report, so it is always "未知".
std::string GetOSVersionName();

} // namespace pelmo

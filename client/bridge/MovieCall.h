#pragma once

#include "client/bridge/BridgeCommands.h"
#include "common/xml/CXmlNode.h"

#include <optional>
#include <string>

namespace pelmo {

class CXml;
class IMoviePlayer;

// Handles one movie call: finds its command and runs it. The result is the
// reply text for the movie's pending call, or none.
std::optional<std::string> OnMovieCall(const std::string& request, IBridgeCommands& commands);

// The `string` of the array argument at position n (0, 1 or 2).
CXmlNodeRef FindCallArgument(const CXml& request, int n);

// Its inner markup, entities left as written; "" when absent.
std::string GetCallArgument(const CXml& request, int n);

// "<invoke name='NAME' returntype='xml'><arguments><string>ARG</string></arguments></invoke>"
std::string FormatHostCall(const std::string& name, const std::string& argument);

// Calls the movie's function with one string argument; its answer is dropped.
void CallMovieFunction(IMoviePlayer& player, const std::string& name, const std::string& argument);

// The upload's finished message: wParam 1 calls the movie's UPOK with "".
int OnUploadFinished(IMoviePlayer& player, unsigned long wParam, long lParam);

} // namespace pelmo

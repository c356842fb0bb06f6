/*
 * Carries calls both ways between the movie and the client. An incoming request is parsed, matched
 * against the command table and handed to the first fitting command, which reads its arguments
 * back through the finders here. Outgoing calls are formatted as invoke markup and passed to the
 * player.
 */
#include "client/bridge/MovieCall.h"

#include "client/bridge/CommandTable.h"
#include "client/bridge/MoviePlayer.h"
#include "common/xml/Xml.h"

namespace pelmo {

std::optional<std::string> OnMovieCall(const std::string& request, IBridgeCommands& commands) {
    CXml document;
    // A request that does not parse still has its raw text searched.
    document.LoadText(request);
    const std::string name = document.GetRootElement()->GetAttr("name");
    for (const BridgeCommand& command : CommandTable())
        if (CommandMatches(command, name, request))
            return command.run(document, commands);
    return std::nullopt;
}

CXmlNodeRef FindCallArgument(const CXml& request, int n) {
    // Out-of-range positions get a fresh empty node rather than a null pointer, because
    // GetCallArgument dereferences the result unchecked.
    if (n < 0 || n > 2)
        return std::make_shared<CXmlNode>();
    return request.FindNode("//invoke/arguments/array/property[@id=" + std::to_string(n) +
                            "]/string");
}

std::string GetCallArgument(const CXml& request, int n) {
    return FindCallArgument(request, n)->GetInnerXml();
}

std::string FormatHostCall(const std::string& name, const std::string& argument) {
    // Both texts go in unescaped, so callers pass them ready for XML.
    return "<invoke name='" + name + "' returntype='xml'><arguments><string>" + argument +
           "</string></arguments></invoke>";
}

void CallMovieFunction(IMoviePlayer& player, const std::string& name, const std::string& argument) {
    player.CallFunction(FormatHostCall(name, argument));
}

int OnUploadFinished(IMoviePlayer& player, unsigned long wParam, long) {
    if (wParam == 1)
        CallMovieFunction(player, "UPOK", "");
    return 0;
}

} // namespace pelmo

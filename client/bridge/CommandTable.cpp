/*
 * Maps each movie command's word to a matching test and a handler with one shared signature, so a
 * caller can walk the table and run whichever row fits. Handlers either call a service on
 * IBridgeCommands and give no reply, or build a reply wrapped in a string element. Their arguments
 * come from the parsed request, while matching looks at the name or the raw text. Row order is
 * part of the behaviour, because the first match wins.
 */
#include "client/bridge/CommandTable.h"

#include "client/bridge/MovieCall.h"
#include "common/xml/Xml.h"

namespace pelmo {

namespace {

const std::string kClientReply = "<string>client</string>";

std::string StringReply(const std::string& text) {
    return "<string>" + text + "</string>";
}

std::string PresenceReply(int count) {
    // Any count but zero gives "1", so three devices answer the same as one.
    return count != 0 ? "<string>1</string>" : "<string>0</string>";
}

std::optional<std::string> RunRecUpload(const CXml& request, IBridgeCommands& commands) {
    std::string uid = GetCallArgument(request, 0);
    std::string tid = GetCallArgument(request, 1);
    CXmlNodeRef third = FindCallArgument(request, 2);
    // A null node for the third argument becomes "0"; the first two have no such default and go on
    // as GetCallArgument returns them.
    std::string enFlag = third->IsNull() ? "0" : third->GetInnerXml();
    commands.RecUpload(uid, tid, enFlag);
    return std::nullopt;
}

// A command that asks one service and sets no reply.
template <void (IBridgeCommands::*Service)()>
std::optional<std::string> RunService(const CXml&, IBridgeCommands& commands) {
    (commands.*Service)();
    // No value means no reply at all, which differs from a reply holding an empty string.
    return std::nullopt;
}

// A command that answers whether a kind of device exists.
template <int (IBridgeCommands::*Count)()>
std::optional<std::string> ReplyPresence(const CXml&, IBridgeCommands& commands) {
    return PresenceReply((commands.*Count)());
}

std::optional<std::string> ReplyClient(const CXml&, IBridgeCommands&) {
    return kClientReply;
}

std::optional<std::string> RunGetOSVersion(const CXml&, IBridgeCommands&) {
    return StringReply(GetOSVersionName());
}

std::optional<std::string> DoNothing(const CXml&, IBridgeCommands&) {
    return std::nullopt;
}

} // namespace

const std::array<BridgeCommand, 14>& CommandTable() {
    // Built once, on the first call, so the returned reference stays valid. RecUpload is tried
    // first: an upload whose arguments happen to contain "RecStop" still runs as an upload.
    static const std::array<BridgeCommand, 14> table = {{
        {"RecUpload", CommandTest::ExactName, RunRecUpload},
        {"PlayLuYin", CommandTest::ExactName, RunService<&IBridgeCommands::PlayLuYin>},
        {"CloseWinExe", CommandTest::WordInText, RunService<&IBridgeCommands::CloseWinExe>},
        {"LocalFileClear", CommandTest::WordInText, RunService<&IBridgeCommands::LocalFileClear>},
        {"RecStart", CommandTest::WordInTextAt1, RunService<&IBridgeCommands::RecStart>},
        {"RecStop", CommandTest::WordInTextAt1, RunService<&IBridgeCommands::RecStop>},
        {"getWelcome", CommandTest::WordInText, ReplyClient},
        {"getOSVersion", CommandTest::WordInText, RunGetOSVersion},
        {"getWinSize", CommandTest::WordInText, RunService<&IBridgeCommands::ToggleWindowLayout>},
        {"getClient", CommandTest::WordInText, ReplyClient},
        {"test_wave", CommandTest::WordInText, ReplyPresence<&IBridgeCommands::CountOutputDevices>},
        {"run_recognize", CommandTest::WordInText,
         ReplyPresence<&IBridgeCommands::CountInputDevices>},
        {"reco_word", CommandTest::WordInText, DoNothing},
        {"play_file", CommandTest::WordInText, DoNothing},
    }};
    return table;
}

bool CommandMatches(const BridgeCommand& command, std::string_view name, std::string_view request) {
    switch (command.test) {
    case CommandTest::ExactName:
        return name == command.word;
    case CommandTest::WordInText:
        // The search is case-sensitive and starts at offset 2. In "<getClient/>" the word begins
        // at offset 1, so it does not match here, while "<RecStart/>" does match the test below. A
        // request shorter than the offset simply finds nothing.
        return request.find(command.word, 2) != std::string_view::npos;
    case CommandTest::WordInTextAt1:
        return request.find(command.word, 1) != std::string_view::npos;
    }
    return false;
}

std::string GetOSVersionName() {
    return "未知";
}

} // namespace pelmo

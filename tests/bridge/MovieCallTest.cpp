#include "client/bridge/MovieCall.h"

#include "client/bridge/CommandTable.h"
#include "tests/bridge/RecordingCommands.h"
#include "common/xml/Xml.h"

#include <gtest/gtest.h>

using namespace pelmo;

namespace {

std::string Invoke(const std::string& name, const std::string& arguments = "") {
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + arguments +
           "</arguments></invoke>";
}

std::string ArrayOf(std::initializer_list<std::string> values) {
    std::string out = "<array>";
    int id = 0;
    for (const auto& v : values)
        out +=
            "<property id=\"" + std::to_string(id++) + "\"><string>" + v + "</string></property>";
    return out + "</array>";
}

} // namespace

TEST(CommandTable, HoldsTheFourteenWordsInOrder) {
    std::vector<std::string_view> words;
    for (const auto& command : CommandTable())
        words.push_back(command.word);
    EXPECT_EQ(words, (std::vector<std::string_view>{
                         "RecUpload", "PlayLuYin", "CloseWinExe", "LocalFileClear", "RecStart",
                         "RecStop", "getWelcome", "getOSVersion", "getWinSize", "getClient",
                         "test_wave", "run_recognize", "reco_word", "play_file"}));
}

TEST(OnMovieCall, Dispatch) {
    struct Case {
        std::string request;
        std::optional<std::string> reply;
        std::vector<std::string> calls;
    };
    const std::string client = "<string>client</string>";
    const std::vector<Case> cases = {
        {Invoke("getClient"), client, {}},
        {Invoke("getWelcome"), client, {}},
        {Invoke("getOSVersion"), "<string>未知</string>", {}},
        {Invoke("PlayLuYin"), std::nullopt, {"PlayLuYin"}},
        {Invoke("CloseWinExe"), std::nullopt, {"CloseWinExe"}},
        {Invoke("LocalFileClear"), std::nullopt, {"LocalFileClear"}},
        {Invoke("RecStart"), std::nullopt, {"RecStart"}},
        {Invoke("RecStop"), std::nullopt, {"RecStop"}},
        {Invoke("getWinSize"), std::nullopt, {"getWinSize"}},
        {Invoke("test_wave"), "<string>0</string>", {"test_wave"}},
        {Invoke("run_recognize"), "<string>1</string>", {"run_recognize"}},
        {Invoke("reco_word"), std::nullopt, {}},
        {Invoke("play_file"), std::nullopt, {}},
        {Invoke("unknown"), std::nullopt, {}},
        // Exact-name commands: case matters, and a word in the text never selects them.
        {Invoke("recupload", ArrayOf({"u", "t"})), std::nullopt, {}},
        {Invoke("other", ArrayOf({"RecUpload", "PlayLuYin"})), std::nullopt, {}},
        // Text commands are found anywhere past the start, argument values included.
        {Invoke("other", ArrayOf({"getClient"})), client, {}},
        {Invoke("x", ArrayOf({"please RecStop now"})), std::nullopt, {"RecStop"}},
        {"garbage getClient <<<", client, {}},
        {"xxgetClient", client, {}},
        {"xgetClient", std::nullopt, {}},
        {"getClient", std::nullopt, {}},
        {"xRecStart", std::nullopt, {"RecStart"}},
        {"RecStart", std::nullopt, {}},
        {"", std::nullopt, {}},
        // First in table order wins.
        {Invoke("getClient", ArrayOf({"CloseWinExe"})), std::nullopt, {"CloseWinExe"}},
        {Invoke("PlayLuYin", ArrayOf({"RecStart"})), std::nullopt, {"PlayLuYin"}},
        // Double-byte text around a word does not hide it.
        {"录音getClient", client, {}},
    };
    for (const auto& c : cases) {
        RecordingCommands commands;
        commands.inputDevices = 2;
        EXPECT_EQ(OnMovieCall(c.request, commands), c.reply) << c.request;
        EXPECT_EQ(commands.calls, c.calls) << c.request;
    }
}

TEST(OnMovieCall, DeviceRepliesFollowTheCounts) {
    RecordingCommands commands;
    commands.outputDevices = 1;
    EXPECT_EQ(OnMovieCall(Invoke("test_wave"), commands), "<string>1</string>");
    commands.outputDevices = 0;
    EXPECT_EQ(OnMovieCall(Invoke("test_wave"), commands), "<string>0</string>");
    EXPECT_EQ(OnMovieCall(Invoke("run_recognize"), commands), "<string>0</string>");
}

TEST(OnMovieCall, RecUploadArguments) {
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ArrayOf({"1001", "T7"}), "RecUpload 1001|T7|0"},
        {ArrayOf({"1001", "T7", "1"}), "RecUpload 1001|T7|1"},
        {ArrayOf({"1001", "T7", ""}), "RecUpload 1001|T7|"},
        {ArrayOf({"a&amp;b", "&lt;t&gt;"}), "RecUpload a&amp;b|&lt;t&gt;|0"},
        {ArrayOf({"", ""}), "RecUpload ||0"},
        {"", "RecUpload ||0"},
        {"<array><property id=\"1\"><string>t</string></property>"
         "<property id=\"0\"><string>u</string></property></array>",
         "RecUpload u|t|0"},
    };
    for (const auto& c : cases) {
        RecordingCommands commands;
        EXPECT_EQ(OnMovieCall(Invoke("RecUpload", c.arguments), commands), std::nullopt);
        EXPECT_EQ(commands.calls, std::vector<std::string>{c.expected}) << c.arguments;
    }
}

TEST(GetCallArgument, InnerMarkupOfTheFirstMatch) {
    CXml request;
    ASSERT_TRUE(request.LoadText(
        Invoke("f", "<array><property id=\"0\"><string>x &amp; y</string></property>"
                    "<property id=\"0\"><string>second</string></property>"
                    "<property id=\"2\"><number>5</number></property></array>")));
    EXPECT_EQ(GetCallArgument(request, 0), "x &amp; y");
    EXPECT_EQ(GetCallArgument(request, 1), "");
    EXPECT_EQ(GetCallArgument(request, 2), "") << "only string values are read";
    EXPECT_TRUE(FindCallArgument(request, 2)->IsNull());
    EXPECT_EQ(GetCallArgument(CXml(), 0), "");
}

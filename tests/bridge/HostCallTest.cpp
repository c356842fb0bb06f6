#include "client/bridge/MovieCall.h"
#include "client/bridge/MoviePlayer.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pelmo;

namespace {

class RecordingPlayer final : public IMoviePlayer {
public:
    std::vector<std::string> requests;
    void LoadMovie(int, const std::string&) override {}
    void Play() override {}
    std::string CallFunction(const std::string& request) override {
        requests.push_back(request);
        return "<string>ignored</string>";
    }
};

} // namespace

TEST(HostCall, TextIsInsertedUnchanged) {
    EXPECT_EQ(
        FormatHostCall("UPOK", ""),
        "<invoke name='UPOK' returntype='xml'><arguments><string></string></arguments></invoke>");
    EXPECT_EQ(FormatHostCall("f'x", "a<b>&"),
              "<invoke name='f'x' returntype='xml'><arguments><string>a<b>&</string></arguments>"
              "</invoke>");
}

TEST(HostCall, UploadFinishedCallsUpokOnlyForWParamOne) {
    struct Case {
        unsigned long wParam;
        size_t calls;
    };
    for (Case c : {Case{1, 1}, Case{0, 0}, Case{2, 0}}) {
        RecordingPlayer player;
        EXPECT_EQ(OnUploadFinished(player, c.wParam, 123), 0);
        ASSERT_EQ(player.requests.size(), c.calls) << c.wParam;
        if (c.calls) {
            EXPECT_EQ(player.requests[0], FormatHostCall("UPOK", ""));
        }
    }
}

#include "client/bridge/BridgeCommands.h"
#include "client/bridge/MovieCall.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Accepts every service; the fuzzer only looks for crashes and UB.
class NullCommands final : public pelmo::IBridgeCommands {
public:
    void RecUpload(const std::string&, const std::string&, const std::string&) override {}
    void PlayLuYin() override {}
    void CloseWinExe() override {}
    void LocalFileClear() override {}
    void RecStart() override {}
    void RecStop() override {}
    void ToggleWindowLayout() override {}
    int CountOutputDevices() override { return 1; }
    int CountInputDevices() override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NullCommands commands;
    pelmo::OnMovieCall(std::string(reinterpret_cast<const char*>(data), size), commands);
    return 0;
}

#pragma once

#include "client/bridge/BridgeCommands.h"

#include <string>
#include <vector>

namespace pelmo {

// Records which services the bridge asked for.
class RecordingCommands final : public IBridgeCommands {
public:
    std::vector<std::string> calls;
    int outputDevices = 0;
    int inputDevices = 0;

    void RecUpload(const std::string& uid, const std::string& tid,
                   const std::string& enFlag) override {
        calls.push_back("RecUpload " + uid + "|" + tid + "|" + enFlag);
    }
    void PlayLuYin() override { calls.push_back("PlayLuYin"); }
    void CloseWinExe() override { calls.push_back("CloseWinExe"); }
    void LocalFileClear() override { calls.push_back("LocalFileClear"); }
    void RecStart() override { calls.push_back("RecStart"); }
    void RecStop() override { calls.push_back("RecStop"); }
    void ToggleWindowLayout() override { calls.push_back("getWinSize"); }
    int CountOutputDevices() override {
        calls.push_back("test_wave");
        return outputDevices;
    }
    int CountInputDevices() override {
        calls.push_back("run_recognize");
        return inputDevices;
    }
};

} // namespace pelmo

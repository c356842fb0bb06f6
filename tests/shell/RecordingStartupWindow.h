#pragma once

#include "client/bridge/MoviePlayer.h"
#include "client/shell/StartupWindow.h"

#include <string>
#include <vector>

namespace pelmo {

// Stands in for the main window and its player: every action becomes a line.
class RecordingStartupWindow final : public IStartupWindow, public IMoviePlayer {
public:
    void HideLoadingLabel() override { events.push_back("label hidden"); }
    void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
    void LoadMovie(int layer, const std::string& address) override {
        events.push_back("loadmovie " + std::to_string(layer) + " " + address);
    }
    void Play() override { events.push_back("play"); }
    std::string CallFunction(const std::string&) override { return {}; }

    std::vector<std::string> events;
};

} // namespace pelmo

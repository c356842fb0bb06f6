#pragma once

#include <string>

namespace pelmo {

// The machine services behind the movie's commands; the main window
// implements them. All run on the main thread, inside the movie's call.
class IBridgeCommands {
public:
    virtual ~IBridgeCommands() = default;

    // Fill the upload job and start the upload; enFlag is "0" when absent.
    virtual void RecUpload(const std::string& uid, const std::string& tid,
                           const std::string& enFlag) = 0;
    virtual void PlayLuYin() = 0;
    virtual void CloseWinExe() = 0;
    virtual void LocalFileClear() = 0;
    virtual void RecStart() = 0;
    virtual void RecStop() = 0;
    virtual void ToggleWindowLayout() = 0;
    virtual int CountOutputDevices() = 0;
    virtual int CountInputDevices() = 0;
};

} // namespace pelmo

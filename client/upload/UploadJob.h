#pragma once

#include "client/upload/UploadNotifyTarget.h"

#include <string>

namespace pelmo {

// One upload as the movie asked for it (RecUpload's three arguments).
struct UploadJob {
    std::string uid;
    std::string tid;
    std::string enFlag = "0"; // "1" selects the English upload path
    IUploadNotifyTarget* notifyWindow = nullptr;
    // The MP3 to send; its name without the folder goes on the wire.
    std::string recordingFile = "test.mp3";
};

} // namespace pelmo

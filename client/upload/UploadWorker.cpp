#include "client/upload/UploadWorker.h"

#include "client/upload/CSendData.h"

#include <chrono>
#include <thread>

namespace pelmo {

std::string_view UploadPathFor(std::string_view enFlag) {
    return enFlag == "1" ? "/Upfile_en.ashx" : "/Upfile.ashx";
}

int UploadWorker(const UploadJob* job, CSendData& sendData, const std::string& uploadHost,
                 bool* sendResult) {
    const UploadJob copy = *job;

    sendData.SetTarget(uploadHost, UploadPathFor(copy.enFlag));
    sendData.Reset();
    sendData.AddTextField("uid", copy.uid);
    sendData.AddTextField("tid", copy.tid);
    sendData.AddFile("txtfile", "test.mp3");
    const bool sent = sendData.Send();
    if (sendResult)
        *sendResult = sent;

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (copy.notifyWindow)
        copy.notifyWindow->PostUploadFinished(1, 0);
    return 1;
}

} // namespace pelmo

#include "client/upload/UploadWorker.h"

#include "client/upload/CSendData.h"
#include "common/log/Log.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace pelmo {

std::string_view UploadPathFor(std::string_view enFlag) {
    return enFlag == "1" ? "/Upfile_en.ashx" : "/Upfile.ashx";
}

namespace {

// The values themselves stay out of the line: they hold line ends.
constexpr const char* kRefused = "Upload refused: uid or tid holds CR, LF or the form boundary";

void ReportRefusal(CLog* runLog) {
    if (runLog && runLog->WriteLine(kRefused, "UploadWorker", 0))
        return;
    std::fprintf(stderr, "%s\n", kRefused);
}

bool Send(const UploadJob& job, CSendData& sendData, const std::string& uploadHost, CLog* runLog) {
    // Such a value would change what the upload host receives.
    if (!sendData.CanCarry(job.uid) || !sendData.CanCarry(job.tid)) {
        ReportRefusal(runLog);
        return false;
    }
    sendData.SetTarget(uploadHost, UploadPathFor(job.enFlag));
    sendData.Reset();
    sendData.AddTextField("uid", job.uid);
    sendData.AddTextField("tid", job.tid);
    sendData.AddFile("txtfile", "test.mp3");
    return sendData.Send();
}

} // namespace

int UploadWorker(const UploadJob* job, CSendData& sendData, const std::string& uploadHost,
                 bool* sendResult, CLog* runLog) {
    const UploadJob copy = *job;
    const bool sent = Send(copy, sendData, uploadHost, runLog);
    if (sendResult)
        *sendResult = sent;

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (copy.notifyWindow)
        copy.notifyWindow->PostUploadFinished(1, 0);
    return 1;
}

} // namespace pelmo

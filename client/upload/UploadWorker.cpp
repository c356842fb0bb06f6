#include "client/upload/UploadWorker.h"

#include "client/upload/CSendData.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace pelmo {

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string_view UploadPathFor(std::string_view enFlag) {
    return enFlag == "1" ? "/Upfile_en.ashx" : "/Upfile.ashx";
}

UploadResult SendUpload(const UploadJob& job, CSendData& sendData, const std::string& uploadHost) {
    UploadResult result;
    // Such a value would add parts or end the body: it would change what the
    // upload host receives.
    if (!sendData.CanCarry(job.uid) || !sendData.CanCarry(job.tid)) {
        result.refused = true;
        result.failure = "uid or tid holds CR, LF or the form boundary";
        return result;
    }
    // A link would send whatever file it names; the file is opened without
    // following one as well, so a link put in its place later fails the send.
    if (IsSymbolicLink(job.recordingFile)) {
        result.refused = true;
        result.failure = "the recording " + job.recordingFile + " is a symbolic link";
        return result;
    }
    sendData.SetTarget(uploadHost, UploadPathFor(job.enFlag));
    sendData.Reset();
    sendData.AddTextField("uid", job.uid);
    sendData.AddTextField("tid", job.tid);
    sendData.AddFile("txtfile", job.recordingFile);
    result.sent = sendData.Send();
    result.failure = sendData.FailureReason();
    result.code = static_cast<int>(sendData.ResponseStatus());
    result.hostUnreachable = sendData.HostUnreachable();
    return result;
}

int UploadWorker(const UploadJob* job, CSendData& sendData, const std::string& uploadHost,
                 const std::function<void(const UploadResult&)>& onSent) {
    const UploadJob copy = *job;
    const UploadResult result = SendUpload(copy, sendData, uploadHost);
    if (onSent)
        onSent(result);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (copy.notifyWindow)
        copy.notifyWindow->PostUploadFinished(1, 0);
    return 1;
}

} // namespace pelmo

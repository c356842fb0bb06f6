#pragma once

#include "client/upload/UploadJob.h"

#include <functional>
#include <string>
#include <string_view>

namespace pelmo {

class CSendData;

// "/Upfile_en.ashx" when enFlag is exactly "1", else "/Upfile.ashx".
std::string_view UploadPathFor(std::string_view enFlag);

// True when path names a symbolic link (a recording that is refused).
bool IsSymbolicLink(const std::string& path);

struct UploadResult {
    bool sent = false;
    std::string failure; // why not, when not sent
    int code = 0;        // the HTTP status, 0 when none came
    bool hostUnreachable = false;
    // uid or tid would change the form, or the recording is a symbolic
    // link: nothing was sent
    bool refused = false;
};

// Posts the job's recording with its uid and tid to the upload host ("host"
// or "host:port") through sendData. A uid or tid the form cannot carry (see
// CSendData::CanCarry), or a recording file that is a symbolic link, is
// refused: no request goes out.
UploadResult SendUpload(const UploadJob& job, CSendData& sendData, const std::string& uploadHost);

// One upload: SendUpload, then onSent (when given) with the result, then a
// 100 ms wait and WM_UPLOAD_FINISHED (1, 0) to the job's notify target,
// whatever the outcome. The job is copied first, so its record may change
// once this has begun. Returns 1, the worker thread's exit code.
int UploadWorker(const UploadJob* job, CSendData& sendData, const std::string& uploadHost,
                 const std::function<void(const UploadResult&)>& onSent = {});

} // namespace pelmo

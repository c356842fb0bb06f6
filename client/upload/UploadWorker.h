#pragma once

#include "client/upload/UploadJob.h"

#include <string>
#include <string_view>

namespace pelmo {

class CLog;
class CSendData;

// "/Upfile_en.ashx" when enFlag is exactly "1", else "/Upfile.ashx".
std::string_view UploadPathFor(std::string_view enFlag);

// One upload: posts ./test.mp3 with the job's uid and tid to the upload host
// ("host" or "host:port") through sendData, waits 100 ms and posts
// WM_UPLOAD_FINISHED (1, 0) to the job's notify target, whatever the outcome.
// The job is copied first, so its record may change once this has begun.
// sendResult, when given, receives Send's result before the message is
// posted. A uid or tid that the form cannot carry (see CSendData::CanCarry)
// sends nothing: one line goes to runLog (standard error without one), and the
// message is still posted. Returns 1, the worker thread's exit code.
int UploadWorker(const UploadJob* job, CSendData& sendData, const std::string& uploadHost,
                 bool* sendResult = nullptr, CLog* runLog = nullptr);

} // namespace pelmo

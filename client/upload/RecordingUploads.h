#pragma once

#include "client/upload/UploadJob.h"
#include "common/log/Log.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmo {

class UploadQueue;

// Where the audio engine's recording files stand when an upload is asked for.
enum class RecordingFiles {
    Complete,  // no capture writes them: test.mp3 is the last whole recording
    Finishing, // a stop was asked for; the files are completed shortly
    Rewriting, // a new recording runs: test.mp3 holds only its beginning
};

// From the audio engine's RecordingFilesComplete() and whether its state is
// Capturing.
constexpr RecordingFiles RecordingFilesFrom(bool filesComplete, bool capturing) {
    if (filesComplete)
        return RecordingFiles::Complete;
    return capturing ? RecordingFiles::Rewriting : RecordingFiles::Finishing;
}

// RecUpload's side of the recording: an upload never sends a half-written
// test.mp3. Each completed recording is kept as the last whole one, an upload
// asked for while the engine stops waits for the files to be completed, and
// one asked for while a new recording runs sends the last whole one. Only
// a recording made in this run is sent: before the first one completes, an
// upload posts uid and tid without a file (one run-log line). Main thread
// only.
class RecordingUploads {
public:
    // recording: the engine's MP3 ("test.mp3"); lastRecording: where the
    // last whole recording of this run is kept between recordings (one left
    // by an earlier run is removed).
    // logFolder: where RunLog.log goes; empty follows the run-log setting.
    RecordingUploads(UploadQueue& queue, std::string lastRecording,
                     std::string recording = "test.mp3", std::string logFolder = {});
    RecordingUploads(const RecordingUploads&) = delete;
    RecordingUploads& operator=(const RecordingUploads&) = delete;

    // The per-user data folder's "recording/test.mp3".
    static std::string DefaultLastRecording();

    // Queues the upload now, or when the files have been completed.
    void Request(const UploadJob& job, RecordingFiles files);

    // The engine has completed its recording files.
    void OnRecordingComplete();

    // Uploads waiting for the files to be completed.
    size_t Deferred() const { return m_deferred.size(); }

private:
    void KeepLastRecording();
    void SendWithoutRecording(const UploadJob& job);

    UploadQueue& m_queue;
    const std::string m_lastRecording;
    const std::string m_recording;
    std::vector<UploadJob> m_deferred;
    // test.mp3 as it was when the run began (inode and change time): a
    // capture whose MP3 could not be made leaves it, and it is not this run's.
    std::optional<std::pair<unsigned long, long long>> m_earlierRecording;
    bool m_recordedThisRun = false;
    CLog m_log;
};

} // namespace pelmo

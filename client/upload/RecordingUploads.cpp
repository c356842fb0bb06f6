#include "client/upload/RecordingUploads.h"

#include "client/upload/Outbox.h"
#include "client/upload/UploadQueue.h"
#include "common/files/MakeDirs.h"
#include "common/files/NewFiles.h"
#include "common/folders/Folders.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

namespace {

// A replaced file normally has another inode, and one rewritten in place has a newer change time,
// so the pair shows either. The time is in nanoseconds: 5 s and 7 ns give 5000000007.
std::optional<std::pair<unsigned long, long long>> IdentityOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return std::pair<unsigned long, long long>(
        info.st_ino,
        static_cast<long long>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec);
}

} // namespace

RecordingUploads::RecordingUploads(UploadQueue& queue, std::string lastRecording,
                                   std::string recording, std::string logFolder)
    : m_queue(queue), m_lastRecording(std::move(lastRecording)), m_recording(std::move(recording)) {
    m_log.SetLogFolder(std::move(logFolder));
    m_earlierRecording = IdentityOf(m_recording);
    // Only this run's recordings count: one kept from an earlier run may be
    // another pupil's on a shared account.
    unlink(m_lastRecording.c_str());
}

std::string RecordingUploads::DefaultLastRecording() {
    return UserDataFolder() + "/recording/test.mp3";
}

// A test.mp3 from an earlier run (perhaps another pupil's) is not this
// pupil's recording: the attempt goes out with uid and tid alone, as a post
// without a recording does.
void RecordingUploads::SendWithoutRecording(const UploadJob& job) {
    m_log.WriteLine("Upload asked for before any recording of this run, sent without a "
                    "recording: " +
                        DescribeUpload(job.uid, job.tid),
                    "RecUpload", 0);
    UploadJob upload = job;
    upload.recordingFile.clear();
    m_queue.Start(upload);
}

void RecordingUploads::Request(const UploadJob& job, RecordingFiles files) {
    UploadJob upload = job;
    if (files != RecordingFiles::Finishing && !m_recordedThisRun) {
        SendWithoutRecording(job);
        return;
    }
    switch (files) {
    case RecordingFiles::Complete:
        upload.recordingFile = m_recording;
        m_queue.Start(upload);
        return;
    case RecordingFiles::Rewriting:
        upload.recordingFile = m_lastRecording;
        m_queue.Start(upload);
        return;
    case RecordingFiles::Finishing:
        m_deferred.push_back(upload);
        return;
    }
}

void RecordingUploads::OnRecordingComplete() {
    auto recording = IdentityOf(m_recording);
    if (recording && recording != m_earlierRecording)
        m_recordedThisRun = true;
    if (m_recordedThisRun)
        KeepLastRecording();
    std::vector<UploadJob> waiting;
    waiting.swap(m_deferred);
    for (UploadJob& job : waiting) {
        if (!m_recordedThisRun) {
            SendWithoutRecording(job);
            continue;
        }
        job.recordingFile = m_recording;
        m_queue.Start(job);
    }
}

// Replaced by rename, never rewritten in place: a reader always sees one
// whole recording.
void RecordingUploads::KeepLastRecording() {
    const std::filesystem::path last(m_lastRecording);
    MakePrivateDirs(last.parent_path().string());
    // Placed beside its target so that the rename stays within one file system, where it replaces
    // the old file in a single step.
    const std::string part = m_lastRecording + ".part";
    // Clears a part file that an interrupted copy may have left.
    unlink(part.c_str());
    switch (CopyRegularFile(m_recording, part)) {
    case CopyResult::Copied:
        if (std::rename(part.c_str(), m_lastRecording.c_str()) != 0)
            unlink(part.c_str());
        return;
    case CopyResult::NoSource:
    case CopyResult::Failed:
        // An older recording must not pass for this one.
        unlink(part.c_str());
        unlink(m_lastRecording.c_str());
        return;
    }
}

} // namespace pelmo

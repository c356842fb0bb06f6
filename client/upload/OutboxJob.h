#pragma once

#include "client/upload/UploadJob.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// What an outbox entry's "job" file records of its upload.
struct OutboxJob {
    std::string uid;
    std::string tid;
    std::string enFlag = "0";
    int64_t created = 0; // seconds since 1970
};

// "key=value" lines: uid, tid, enFlag, path (the request path, for people
// reading the file) and created. Values are kept byte for byte; control
// bytes and "%" are written as %XX.
std::string FormatOutboxJob(const UploadJob& job, int64_t created);

// Nothing when uid, tid or created is missing or a value is malformed.
std::optional<OutboxJob> ParseOutboxJob(std::string_view text);

} // namespace pelmo

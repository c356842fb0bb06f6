/*
 * Converts an upload job to the text of an outbox job file and back. Escaping keeps each value on
 * one line, so the parser can split at newlines and at the first "=" before it undoes the escapes.
 * The path line is written but its value is not kept when read; unknown keys are passed over in
 * the same way.
 */
#include "client/upload/OutboxJob.h"

#include "client/upload/UploadWorker.h"

#include <cstdio>
#include <cstdlib>

namespace pelmo {

namespace {

// "50%" followed by a newline becomes "50%25%0A". "%" must be escaped itself, or a literal "%41"
// would come back as "A". "=" needs no escape, since the parser splits only at the first one.
std::string EscapeValue(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x20 || c == '%' || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> UnescapeValue(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%4" at the end is refused, while "%0A" gives 0 * 16 + 10,
        // a newline.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

std::string FormatOutboxJob(const UploadJob& job, int64_t created) {
    return "uid=" + EscapeValue(job.uid) + "\ntid=" + EscapeValue(job.tid) +
           "\nenFlag=" + EscapeValue(job.enFlag) +
           "\npath=" + std::string(UploadPathFor(job.enFlag)) +
           "\ncreated=" + std::to_string(created) + "\n";
}

std::optional<OutboxJob> ParseOutboxJob(std::string_view text) {
    OutboxJob job;
    bool hasUid = false, hasTid = false, hasCreated = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this lands one past the end, which stops the loop.
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        // Decoded before the key is looked at, so a bad escape rejects the whole text even under
        // an unknown key.
        auto value = UnescapeValue(line.substr(equals + 1));
        if (!value)
            return std::nullopt;
        if (key == "uid") {
            job.uid = *value;
            hasUid = true;
        } else if (key == "tid") {
            job.tid = *value;
            hasTid = true;
        } else if (key == "enFlag") {
            job.enFlag = *value;
        } else if (key == "created") {
            char* rest = nullptr;
            job.created = std::strtoll(value->c_str(), &rest, 10);
            // strtoll stops at the first character that is not a digit, so "12x" leaves rest at
            // "x" and is refused; an empty value is refused too.
            hasCreated = !value->empty() && rest && *rest == '\0';
        }
    }
    // enFlag may be missing and then keeps its default "0".
    if (!hasUid || !hasTid || !hasCreated)
        return std::nullopt;
    return job;
}

} // namespace pelmo

/*
 * Builds the multipart text that a correct upload body must contain, plus repeatable binary
 * content for the recording. A test joins text parts, one file part and the trailer in that order
 * and compares the result with what the receiver stored.
 */
#include "tests/upload/UploadTestSupport.h"

#include <random>

namespace pelmo {

std::string ExpectedTextPart(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

std::string ExpectedFilePart(const std::string& field, const std::string& fileName,
                             const std::string& content) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           content + "\r\n";
}

// Starts with a line break although the file part already ends with one, so an empty line precedes
// this boundary.
const std::string kExpectedTrailer = "\r\n"
                                     "-----------------------------114782935826962\r\n"
                                     "Content-Disposition: form-data; name=\"Submit\"\r\n"
                                     "\r\n"
                                     "hello\r\n"
                                     "-----------------------------114782935826962--\r\n";

// The standard fixes the mt19937 sequence, so equal seeds give equal bytes on any platform.
std::string SomeBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

} // namespace pelmo

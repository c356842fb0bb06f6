#pragma once

#include <filesystem>
#include <string>

namespace pelmo {

inline const std::string Boundary = "---------------------------114782935826962";

// The designed pieces of the body, written out from the layout.
std::string ExpectedTextPart(const std::string& name, const std::string& value);
std::string ExpectedFilePart(const std::string& field, const std::string& fileName,
                             const std::string& content);
extern const std::string ExpectedTrailer;

// Reproducible bytes of every value.
std::string SomeBytes(size_t size, unsigned seed = 1);

// Runs the test in a folder of its own: the worker sends ./test.mp3.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

} // namespace pelmo

#pragma once

#include <string>

namespace pelmo {

inline const std::string kBoundary = "---------------------------114782935826962";

// The designed pieces of the body, written out from the layout.
std::string ExpectedTextPart(const std::string& name, const std::string& value);
std::string ExpectedFilePart(const std::string& field, const std::string& fileName,
                             const std::string& content);
extern const std::string kExpectedTrailer;

// Reproducible bytes of every value.
std::string SomeBytes(size_t size, unsigned seed = 1);

} // namespace pelmo

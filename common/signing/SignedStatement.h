#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// What a publisher signs for one published file: its name, its version and
// its bytes, so that a signature verifies for no other name, version or
// content. The bytes, in order:
//
//   "pelmo signed file v1" and one NUL byte   (21 bytes, the domain tag)
//   the name's length, 4 bytes big-endian, then the name's bytes
//   the version's length, 4 bytes big-endian, then the version's bytes
//   SHA-512 of the file's bytes               (64 bytes)
//
// Names and versions longer than kMaxStatementField bytes make no statement.
inline constexpr std::string_view kStatementTag{"pelmo signed file v1\0", 21};
inline constexpr size_t kMaxStatementField = 4096;

// The statement's bytes; empty when name or version is too long.
std::string SignedStatement(std::string_view name, std::string_view version,
                            std::string_view bytes);

// True only when signature (64 raw bytes, or base64 text) is the key's
// Ed25519 signature over SignedStatement(name, version, bytes).
bool IsStatementSignedBy(std::string_view name, std::string_view version, std::string_view bytes,
                         const std::string& signature, const std::string& base64PublicKey);

// The same for a file and its signature file; false when either cannot be read.
bool IsFileSignedAs(const std::string& filePath, const std::string& signaturePath,
                    std::string_view name, std::string_view version,
                    const std::string& base64PublicKey);

} // namespace pelmo

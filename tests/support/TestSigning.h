#pragma once

#include <string>

namespace pelmo {

// A fresh Ed25519 key pair, the way the publisher of downloads holds one.
struct TestKeyPair {
    std::string publicBase64; // the signing-key setting
    std::string secret;       // raw secret key
};

TestKeyPair MakeTestKeyPair();
// The 64-byte detached signature of bytes.
std::string SignDetached(const std::string& bytes, const TestKeyPair& key);
// The signature a publisher puts beside a file: over the statement that
// binds the file's name, its version and its bytes.
std::string SignPublished(const std::string& name, const std::string& version,
                          const std::string& bytes, const TestKeyPair& key);
std::string ToBase64(const std::string& bytes);

} // namespace pelmo

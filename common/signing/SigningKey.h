#pragma once

#include <optional>
#include <string>

namespace pelmo {

// The publisher's side of signatures: a secret key is the 32-byte Ed25519
// seed, kept raw in a key file that only its owner may read.
inline constexpr size_t kSigningSeedBytes = 32;

// A fresh random seed; empty when the library cannot start.
std::string NewSigningSeed();

// The public key of a seed in base64 (the signing-key setting); empty for a bad seed.
std::string PublicKeyBase64(const std::string& seed);

// The 64-byte Ed25519 signature of message; empty for a bad seed.
std::string SignWithSeed(const std::string& message, const std::string& seed);

} // namespace pelmo

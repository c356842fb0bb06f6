#pragma once

#include <string>

namespace pelmo {

// Ed25519 detached signatures (libsodium) for downloaded programs.
//
// The key is the signing-key setting: base64 (standard alphabet, padding
// optional) of the 32-byte public key. A signature file holds the 64-byte
// signature, either raw or as base64 text; white space around it is ignored.

// True only when the key is well-formed and the signature is valid for the bytes.
bool IsSignedBy(const std::string& bytes, const std::string& signature,
                const std::string& base64PublicKey);

} // namespace pelmo

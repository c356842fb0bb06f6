#include "tests/support/TestSigning.h"

#include "common/signing/SignedStatement.h"

#include <sodium.h>
#include <stdexcept>

namespace pelmo {

namespace {

unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

TestKeyPair MakeTestKeyPair() {
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(Bytes(publicKey), Bytes(secret));
    return {ToBase64(publicKey), secret};
}

std::string SignDetached(const std::string& bytes, const TestKeyPair& key) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(Bytes(signature), nullptr, Bytes(bytes), bytes.size(), Bytes(key.secret));
    return signature;
}

std::string SignPublished(const std::string& name, const std::string& version,
                          const std::string& bytes, const TestKeyPair& key) {
    return SignDetached(SignedStatement(name, version, bytes), key);
}

std::string ToBase64(const std::string& bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), Bytes(bytes), bytes.size(), kVariant);
    text.resize(text.size() - 1);
    return text;
}

} // namespace pelmo

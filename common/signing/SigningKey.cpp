#include "common/signing/SigningKey.h"

#include <sodium.h>

namespace pelmo {

namespace {

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

// The public and secret keys of a seed; false for a bad seed.
bool KeysOf(const std::string& seed, std::string& publicKey, std::string& secret) {
    if (seed.size() != kSigningSeedBytes || sodium_init() < 0)
        return false;
    publicKey.assign(crypto_sign_PUBLICKEYBYTES, '\0');
    secret.assign(crypto_sign_SECRETKEYBYTES, '\0');
    return crypto_sign_seed_keypair(Bytes(publicKey), Bytes(secret), Bytes(seed)) == 0;
}

} // namespace

std::string NewSigningSeed() {
    if (sodium_init() < 0)
        return {};
    std::string seed(kSigningSeedBytes, '\0');
    randombytes_buf(seed.data(), seed.size());
    return seed;
}

std::string PublicKeyBase64(const std::string& seed) {
    std::string publicKey, secret;
    if (!KeysOf(seed, publicKey, secret))
        return {};
    sodium_memzero(secret.data(), secret.size());
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(publicKey.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), Bytes(publicKey), publicKey.size(), kVariant);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

std::string SignWithSeed(const std::string& message, const std::string& seed) {
    std::string publicKey, secret;
    if (!KeysOf(seed, publicKey, secret))
        return {};
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(Bytes(signature), nullptr, Bytes(message), message.size(), Bytes(secret));
    sodium_memzero(secret.data(), secret.size());
    return signature;
}

} // namespace pelmo

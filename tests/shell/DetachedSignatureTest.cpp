/*
 * Checks IsSignedBy on bytes in memory and IsFileSignedBy on files, using Ed25519 key pairs that
 * libsodium makes at run time. MakeKeyPair also initialises libsodium, so it comes first in each
 * test. Sign then makes raw signatures, and Base64 turns keys and signatures into the text forms
 * that the checks accept. One table varies bytes, signature and key around a valid set.
 */
#include "DetachedSignature.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace pelmo;

namespace {

struct KeyPair {
    std::string publicBase64;
    std::string secret;
};

std::string Base64(const std::string& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
    // The encoded length includes the terminating zero, which the resize below drops. A 32-byte
    // public key needs 45 characters here and ends as 44.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
    text.resize(text.size() - 1);
    return text;
}

KeyPair MakeKeyPair() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so a
    // second key pair in the same test passes too.
    EXPECT_GE(sodium_init(), 0);
    std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secret.data()));
    return {Base64(publicKey), secret};
}

std::string Sign(const std::string& bytes, const KeyPair& key) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(key.secret.data()));
    return signature;
}

} // namespace

TEST(DetachedSignature, AcceptsOnlyAValidSignatureByTheKey) {
    KeyPair key = MakeKeyPair();
    KeyPair other = MakeKeyPair();
    // The literal is split because E is a hex digit and would otherwise join the \x7f escape. The
    // run of zero bytes would cut the data short in code that treats it as a C string.
    const std::string library = std::string("\x7f"
                                            "ELF",
                                            4) +
                                std::string(1000, '\0') + "code";
    const std::string good = Sign(library, key);
    std::string flipped = library;
    // Changes a single bit inside the zero run and leaves the length as it was.
    flipped[10] ^= 1;
    std::string unpadded = key.publicBase64;
    // 32 bytes encode to 43 characters and one '=', so find has a match.
    unpadded.erase(unpadded.find('='));

    struct Case {
        const char* what;
        std::string bytes, signature, key;
        bool valid;
    };
    // Near misses are chosen on purpose: 63 of 64 signature bytes, 20 key characters that decode
    // to only 15 bytes, 44 characters outside the Base64 alphabet, and a 64-byte secret key where
    // 32 bytes are expected.
    const Case cases[] = {
        {"raw signature", library, good, key.publicBase64, true},
        {"base64 signature with newline", library, Base64(good) + "\n", key.publicBase64, true},
        {"key without padding, with space", library, good, " " + unpadded + "\n", true},
        {"empty file signed", "", Sign("", key), key.publicBase64, true},
        {"another key", library, good, other.publicBase64, false},
        {"signed by another key", library, Sign(library, other), key.publicBase64, false},
        {"changed byte", flipped, good, key.publicBase64, false},
        {"appended byte", library + "x", good, key.publicBase64, false},
        {"truncated signature", library, good.substr(0, 63), key.publicBase64, false},
        {"empty signature", library, "", key.publicBase64, false},
        {"no key", library, good, "", false},
        {"key too short", library, good, key.publicBase64.substr(0, 20), false},
        {"key not base64", library, good, std::string(44, '*'), false},
        {"secret key as key", library, good, Base64(key.secret), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSignedBy(c.bytes, c.signature, c.key), c.valid) << c.what;
}

TEST(DetachedSignature, FilesAndUnreadableFiles) {
    KeyPair key = MakeKeyPair();
    TempDir temp;
    WriteWholeFile(temp.Path() / "lame_enc.so", "library bytes");
    WriteWholeFile(temp.Path() / "lame_enc.so.sig", Sign("library bytes", key));
    EXPECT_TRUE(IsFileSignedBy(temp / "lame_enc.so", temp / "lame_enc.so.sig", key.publicBase64));
    // A file that cannot be read, library or signature, gives false just like a wrong signature.
    EXPECT_FALSE(IsFileSignedBy(temp / "missing", temp / "lame_enc.so.sig", key.publicBase64));
    EXPECT_FALSE(IsFileSignedBy(temp / "lame_enc.so", temp / "missing", key.publicBase64));
}

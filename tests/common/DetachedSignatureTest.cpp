#include "common/signing/DetachedSignature.h"

#include "tests/support/TestSigning.h"

#include <gtest/gtest.h>

using namespace pelmo;

TEST(DetachedSignature, AcceptsOnlyAValidSignatureByTheKey) {
    TestKeyPair key = MakeTestKeyPair();
    TestKeyPair other = MakeTestKeyPair();
    const std::string library = std::string("\x7f"
                                            "ELF",
                                            4) +
                                std::string(1000, '\0') + "code";
    const std::string good = SignDetached(library, key);
    std::string flipped = library;
    flipped[10] ^= 1;
    std::string unpadded = key.publicBase64;
    unpadded.erase(unpadded.find('='));

    struct Case {
        const char* what;
        std::string bytes, signature, key;
        bool valid;
    };
    const Case cases[] = {
        {"raw signature", library, good, key.publicBase64, true},
        {"base64 signature with newline", library, ToBase64(good) + "\n", key.publicBase64, true},
        {"key without padding, with space", library, good, " " + unpadded + "\n", true},
        {"empty file signed", "", SignDetached("", key), key.publicBase64, true},
        {"another key", library, good, other.publicBase64, false},
        {"signed by another key", library, SignDetached(library, other), key.publicBase64, false},
        {"changed byte", flipped, good, key.publicBase64, false},
        {"appended byte", library + "x", good, key.publicBase64, false},
        {"truncated signature", library, good.substr(0, 63), key.publicBase64, false},
        {"empty signature", library, "", key.publicBase64, false},
        {"no key", library, good, "", false},
        {"key too short", library, good, key.publicBase64.substr(0, 20), false},
        {"key not base64", library, good, std::string(44, '*'), false},
        {"secret key as key", library, good, ToBase64(key.secret), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSignedBy(c.bytes, c.signature, c.key), c.valid) << c.what;
}

#include "common/signing/SignedStatement.h"

#include "common/signing/SigningKey.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace pelmo;

TEST(SignedStatement, LaysOutTagNameVersionAndDigest) {
    std::string statement = SignedStatement("pelmo", "1005", "abc");
    const std::string head = std::string("pelmo signed file v1\0", 21) +
                             std::string("\0\0\0\5", 4) + "pelmo" + std::string("\0\0\0\4", 4) +
                             "1005";
    ASSERT_EQ(statement.size(), head.size() + 64);
    EXPECT_EQ(statement.substr(0, head.size()), head);
    // SHA-512("abc"), the standard's own example, begins ddaf35a1.
    EXPECT_EQ(statement.substr(head.size(), 4), "\xdd\xaf\x35\xa1");
    EXPECT_EQ(SignedStatement(std::string(kMaxStatementField + 1, 'n'), "1", "x"), "");
}

TEST(SignedStatement, VerifiesOnlyForItsNameVersionBytesAndKey) {
    const std::string seed = NewSigningSeed();
    const std::string other = NewSigningSeed();
    const std::string key = PublicKeyBase64(seed);
    const std::string program = "\x7f"
                                "ELF program bytes";
    const std::string good = SignWithSeed(SignedStatement("pelmo", "1005", program), seed);

    struct Case {
        const char* what;
        std::string name, version, bytes, signature;
        bool valid;
    };
    const Case cases[] = {
        {"as signed", "pelmo", "1005", program, good, true},
        {"another name", "lame_enc.so", "1005", program, good, false},
        {"another version", "pelmo", "1004", program, good, false},
        {"name and version shifted", "pelmo1", "005", program, good, false},
        {"empty version", "pelmo", "", program, good, false},
        {"tampered bytes", "pelmo", "1005", program + "x", good, false},
        {"signature over the bytes alone", "pelmo", "1005", program, SignWithSeed(program, seed),
         false},
        {"another key", "pelmo", "1005", program,
         SignWithSeed(SignedStatement("pelmo", "1005", program), other), false},
        {"name too long", std::string(kMaxStatementField + 1, 'p'), "1005", program, good, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsStatementSignedBy(c.name, c.version, c.bytes, c.signature, key), c.valid)
            << c.what;
}

TEST(SignedStatement, FilesAndKeys) {
    const std::string seed = NewSigningSeed();
    EXPECT_EQ(seed.size(), kSigningSeedBytes);
    EXPECT_EQ(PublicKeyBase64(seed), PublicKeyBase64(seed));
    EXPECT_EQ(PublicKeyBase64("short"), "");
    EXPECT_EQ(SignWithSeed("x", "short"), "");

    TempDir temp;
    WriteWholeFile(temp.Path() / "pelmo", "client bytes");
    WriteWholeFile(temp.Path() / "pelmo.sig",
                   SignWithSeed(SignedStatement("pelmo", "1005", "client bytes"), seed));
    const std::string key = PublicKeyBase64(seed);
    EXPECT_TRUE(IsFileSignedAs(temp / "pelmo", temp / "pelmo.sig", "pelmo", "1005", key));
    EXPECT_FALSE(IsFileSignedAs(temp / "pelmo", temp / "pelmo.sig", "pelmo", "1006", key));
    EXPECT_FALSE(IsFileSignedAs(temp / "missing", temp / "pelmo.sig", "pelmo", "1005", key));
    EXPECT_FALSE(IsFileSignedAs(temp / "pelmo", temp / "missing", "pelmo", "1005", key));
}

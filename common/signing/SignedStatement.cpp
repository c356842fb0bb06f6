#include "common/signing/SignedStatement.h"

#include "common/files/FileBytes.h"
#include "common/signing/DetachedSignature.h"

#include <sodium.h>

namespace pelmo {

namespace {

void AppendLengthPrefixed(std::string& out, std::string_view field) {
    const auto length = static_cast<uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((length >> shift) & 0xff));
    out.append(field);
}

} // namespace

std::string SignedStatement(std::string_view name, std::string_view version,
                            std::string_view bytes) {
    if (name.size() > kMaxStatementField || version.size() > kMaxStatementField)
        return {};
    if (sodium_init() < 0)
        return {};
    std::string statement(kStatementTag);
    AppendLengthPrefixed(statement, name);
    AppendLengthPrefixed(statement, version);
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    statement.append(reinterpret_cast<const char*>(digest), sizeof digest);
    return statement;
}

bool IsStatementSignedBy(std::string_view name, std::string_view version, std::string_view bytes,
                         const std::string& signature, const std::string& base64PublicKey) {
    std::string statement = SignedStatement(name, version, bytes);
    if (statement.empty())
        return false;
    return IsSignedBy(statement, signature, base64PublicKey);
}

bool IsFileSignedAs(const std::string& filePath, const std::string& signaturePath,
                    std::string_view name, std::string_view version,
                    const std::string& base64PublicKey) {
    auto signature = ReadFileBytes(signaturePath);
    if (!signature)
        return false;
    auto bytes = ReadFileBytes(filePath);
    if (!bytes)
        return false;
    return IsStatementSignedBy(name, version, *bytes, *signature, base64PublicKey);
}

} // namespace pelmo

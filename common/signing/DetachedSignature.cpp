#include "common/signing/DetachedSignature.h"

#include <array>
#include <optional>
#include <sodium.h>

namespace pelmo {

namespace {

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Exactly size bytes decoded from base64 text, with or without padding.
template <size_t size>
std::optional<std::array<unsigned char, size>> DecodeBase64(std::string_view text) {
    text = Trimmed(text);
    std::array<unsigned char, size> bytes{};
    size_t length = 0;
    const char* end = nullptr;
    for (int variant :
         {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                              &length, &end, variant) == 0 &&
            end == text.data() + text.size() && length == size)
            return bytes;
    }
    return std::nullopt;
}

std::optional<std::array<unsigned char, crypto_sign_BYTES>>
ParseSignature(const std::string& text) {
    if (text.size() == crypto_sign_BYTES) {
        std::array<unsigned char, crypto_sign_BYTES> raw;
        std::copy(text.begin(), text.end(), raw.begin());
        return raw;
    }
    return DecodeBase64<crypto_sign_BYTES>(text);
}

} // namespace

bool IsSignedBy(const std::string& bytes, const std::string& signature,
                const std::string& base64PublicKey) {
    if (sodium_init() < 0)
        return false;
    auto key = DecodeBase64<crypto_sign_PUBLICKEYBYTES>(base64PublicKey);
    auto parsed = ParseSignature(signature);
    if (!key || !parsed)
        return false;
    return crypto_sign_verify_detached(parsed->data(),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key->data()) == 0;
}

} // namespace pelmo

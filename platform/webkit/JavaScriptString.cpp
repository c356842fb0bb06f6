#include "platform/webkit/JavaScriptString.h"

#include <cstdio>

namespace pelmo {

namespace {

// The length of the valid UTF-8 sequence at the start of text; 0 when the
// first byte does not start one.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t minimum = 0;
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string JavaScriptString(std::string_view utf8) {
    std::string literal = "\"";
    while (!utf8.empty()) {
        const unsigned char c = static_cast<unsigned char>(utf8.front());
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(utf8);
            if (length == 0) {
                literal += "\\ufffd";
                utf8.remove_prefix(1);
                continue;
            }
            const std::string_view sequence = utf8.substr(0, length);
            // Line and paragraph separators end lines in older script engines.
            if (sequence == "\u2028" || sequence == "\u2029")
                literal += sequence == "\u2028" ? "\\u2028" : "\\u2029";
            else
                literal += sequence;
            utf8.remove_prefix(length);
            continue;
        }
        utf8.remove_prefix(1);
        switch (c) {
        case '"':
            literal += "\\\"";
            break;
        case '\\':
            literal += "\\\\";
            break;
        case '\n':
            literal += "\\n";
            break;
        case '\r':
            literal += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                literal += escaped;
            } else {
                literal += static_cast<char>(c);
            }
        }
    }
    literal += '"';
    return literal;
}

} // namespace pelmo

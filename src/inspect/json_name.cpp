#include "inspect/archive_inspector.h"

namespace db0 {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s)
{
    const auto b = [&](size_t i) { return uint8_t(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < len || b(1) < lo || b(1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return len;
}

}  // namespace

bool is_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const size_t n = utf8_sequence(bytes);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string json_string(std::string_view bytes)
{
    std::string s = "\"";
    s.reserve(bytes.size() + 2);
    while (!bytes.empty()) {
        const auto c = uint8_t(bytes[0]);
        const size_t n = utf8_sequence(bytes);
        if (n == 0) {
            s += "\\udc";
            s += HEX[c >> 4];
            s += HEX[c & 15];
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c < 0x20) {
            s += "\\u00";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        } else {
            s.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    s += '"';
    return s;
}

std::string hex_bytes(std::string_view bytes)
{
    std::string s;
    s.reserve(2 * bytes.size());
    for (const auto c : bytes) {
        s += HEX[uint8_t(c) >> 4];
        s += HEX[uint8_t(c) & 15];
    }
    return s;
}

}  // namespace db0

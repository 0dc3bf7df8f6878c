/*
 * Checks UTF-8 by its byte ranges, one sequence at a time; `is_utf8` steps through a text by the
 * lengths that `utf8_sequence_length` returns.
 */
#include "names/name_codepage.h"

namespace db0 {

size_t utf8_sequence_length(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto b = [&](size_t i) { return uint8_t(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    size_t len;
    // Only the second byte's range depends on the first: ED A0 80 would be U+D800, but A0 is above
    // the 0x9F allowed after ED, so the result is 0.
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

bool is_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const size_t n = utf8_sequence_length(bytes);
        if (n == 0)
            return false;
        // `n` is at least 1 and at most the bytes left, so the loop ends and never steps past the
        // end.
        bytes.remove_prefix(n);
    }
    return true;
}

bool is_ascii(std::string_view bytes)
{
    for (const char c : bytes)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

}  // namespace db0

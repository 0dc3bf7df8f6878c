/*
 * Maps code pages to their names and cuts names at backslashes. In the double-byte code pages the
 * second byte of a character can be 0x5C too, so split_components() asks is_lead_byte() and steps
 * over whole characters.
 */
#include "names/name_codepage.h"

namespace db0 {

std::optional<Codepage> parse_codepage(std::string_view name)
{
    // The position in CODEPAGE_NAMES is the enum's value, so the two must keep the same order.
    for (size_t i = 0; i < CODEPAGE_NAMES.size(); ++i)
        if (CODEPAGE_NAMES[i] == name)
            return Codepage(i);
    return std::nullopt;
}

std::string_view codepage_name(Codepage cp)
{
    const auto i = size_t(cp);
    return i < CODEPAGE_NAMES.size() ? CODEPAGE_NAMES[i] : "?";
}

bool is_lead_byte(Codepage cp, uint8_t byte)
{
    switch (cp) {
    case Codepage::cp932:
        // 0xA1..0xDF are the single-byte half-width katakana between the
        // two lead ranges.
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case Codepage::cp936:
    case Codepage::cp949:
        return byte >= 0x81 && byte <= 0xFE;
    case Codepage::bytes:
    case Codepage::cp1252:
    case Codepage::utf8:
        return false;
    }
    return false;
}

// The views point into `name`, which must outlive them. In cp932 the bytes 83 5C 61 5C 62 give two
// components, 83 5C 61 and 62: the first 5C belongs to the character begun by 83.
void split_components(Codepage cp, std::string_view name, std::vector<std::string_view>& out)
{
    out.clear();
    size_t start = 0;
    for (size_t i = 0; i < name.size();) {
        const auto b = uint8_t(name[i]);
        if (b == 0x5C) {
            out.push_back(name.substr(start, i - start));
            start = ++i;
        } else {
            // A lead byte at the very end has no partner and counts as one byte.
            i += is_lead_byte(cp, b) && i + 1 < name.size() ? 2 : 1;
        }
    }
    // The rest is added even when empty, so "" gives one empty component and "a\" gives "a" and
    // "".
    out.push_back(name.substr(start));
}

std::string join_components(std::span<const std::string_view> components)
{
    std::string s;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i != 0)
            s += '\\';
        s.append(components[i]);
    }
    return s;
}

}  // namespace db0

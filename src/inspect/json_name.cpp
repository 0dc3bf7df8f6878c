#include "inspect/archive_inspection.h"
#include "names/name_codepage.h"
#include "textout/diagnostics.h"

namespace db0 {

std::string json_string(std::string_view bytes)
{
    std::string s = "\"";
    s.reserve(bytes.size() + 2);
    while (!bytes.empty()) {
        const auto c = uint8_t(bytes[0]);
        const size_t n = utf8_sequence_length(bytes);
        if (n == 0) {
            s += "\\udc";
            s += HEX_DIGITS[c >> 4];
            s += HEX_DIGITS[c & 15];
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c < 0x20) {
            s += "\\u00";
            s += HEX_DIGITS[c >> 4];
            s += HEX_DIGITS[c & 15];
        } else {
            s.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    s += '"';
    return s;
}

std::string json_name(const char* key, std::string_view name)
{
    std::string s = "\"" + std::string(key) + "\":" + json_string(name);
    if (!is_utf8(name))
        s += ",\"" + std::string(key) + "_hex\":\"" + hex_bytes(name) + "\"";
    return s;
}

std::string json_converted_name(std::string_view shown, std::string_view bytes)
{
    return "\"name\":" + json_string(shown) + ",\"name_hex\":\"" + hex_bytes(bytes) + "\"";
}

std::string hex_bytes(std::string_view bytes)
{
    std::string s;
    s.reserve(2 * bytes.size());
    for (const auto c : bytes) {
        s += HEX_DIGITS[uint8_t(c) >> 4];
        s += HEX_DIGITS[uint8_t(c) & 15];
    }
    return s;
}

}  // namespace db0

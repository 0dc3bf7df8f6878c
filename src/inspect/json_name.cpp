/*
 * Turns raw name bytes into printable text, either as a quoted JSON string or as plain hex digits.
 * Neither form refuses a name, whatever its bytes.
 */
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
        } else if (c < 0x20 || c == 0x7F) {
            s += "\\u00";
            s += HEX_DIGITS[c >> 4];
            s += HEX_DIGITS[c & 15];
        } else if (c == 0xC2 && uint8_t(bytes[1]) < 0xA0) {
            // A C1 control (U+0080 to U+009F): JSON may carry it raw, but
            // a terminal that shows the line may take it as a command.
            s += "\\u00";
            s += HEX_DIGITS[uint8_t(bytes[1]) >> 4];
            s += HEX_DIGITS[uint8_t(bytes[1]) & 15];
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
        s += HEX_DIGITS[uint8_t(c) >> 4];
        s += HEX_DIGITS[uint8_t(c) & 15];
    }
    return s;
}

}  // namespace db0

// The -o options of db0 mount.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "mount/archive_mount.h"

namespace db0 {

namespace {

// Reads the comma-separated -o text left to right into a MountOptions and returns an empty string,
// or the message for the first option it can't take. Numeric values go through one checked parser,
// which writes its result only on success. Options ahead of a bad one stay stored, and a repeated
// one overwrites the earlier.
template <typename T>
bool parse_number(std::string_view text, int base, T& out)
{
    uint64_t v = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v, base);
    // The whole text must be digits that fit T: "10x" stops short of the end, and 4294967296
    // parses but is over a 32-bit maximum.
    if (ec != std::errc{} || p != end || text.empty() || v > std::numeric_limits<T>::max())
        return false;
    out = T(v);
    return true;
}

}  // namespace

std::string parse_mount_options(std::string_view text, MountOptions& out)
{
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view option = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const size_t eq = option.find('=');
        const std::string_view key = option.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
        // Tells "uid" from "uid=": the first ends as an unknown option, the second fails as a
        // number.
        const bool has_value = eq != std::string_view::npos;
        if (option.empty() || option == "ro") {
            continue;  // read-only it is, always
        } else if (key == "uid" && has_value) {
            uid_t uid = 0;
            if (!parse_number(value, 10, uid))
                return "uid= takes a number, not \"" + std::string(value) + "\"";
            out.uid = uid;
        } else if (key == "gid" && has_value) {
            gid_t gid = 0;
            if (!parse_number(value, 10, gid))
                return "gid= takes a number, not \"" + std::string(value) + "\"";
            out.gid = gid;
        } else if (key == "umask" && has_value) {
            unsigned mask = 0;
            // Read in base 8: "022" gives 18, while "8" and "1000" are refused.
            if (!parse_number(value, 8, mask) || mask > 0777)
                return "umask= takes an octal number up to 777, not \"" + std::string(value) + "\"";
            out.umask = mode_t(mask);
        } else if (option == "allow_other") {
            out.allow_other = true;
        } else {
            return "unknown mount option \"" + std::string(option) + "\" (known: uid=, gid=, umask=, allow_other, ro)";
        }
    }
    return {};
}

}  // namespace db0

/*
 * Writes, parses and computes the stamp that ties a layer to its archive. stamp_of() reads a file
 * into a size and digest, stamp_text() turns these into lines, and parse_stamp() reads such lines
 * back, giving a reason when it can't.
 */
#include "layers/base_stamp.h"

#include <charconv>
#include <vector>

#include "layers/sha256.h"

namespace db0 {

namespace {

constexpr std::string_view FORM = "db0-base 1";
constexpr size_t PIECE = 4 << 20;

int hex_digit(char c)
{
    // Capitals give -1 as well, so a digest in upper case is refused.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

std::string stamp_text(const BaseStamp& stamp, std::string_view archive)
{
    std::string text = "db0-base 1\n# the archive this layer was made against: " + std::string(archive) + "\n";
    text += "size " + std::to_string(stamp.size) + "\n";
    text += "sha256 " + digest_hex(stamp.sha256) + "\n";
    return text;
}

std::optional<BaseStamp> parse_stamp(std::string_view text, std::string& why)
{
    BaseStamp stamp;
    bool form = false, size = false, digest = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final LF the last line is the whole rest, and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (!form) {
            if (line != FORM) {
                why = "its first line is not \"" + std::string(FORM) + "\"";
                return std::nullopt;
            }
            form = true;
        } else if (line.starts_with("size ")) {
            const std::string_view n = line.substr(5);
            // The number must fill the line: "12x" stops early at p, and a value too large for 64
            // bits sets ec. If the key comes twice, the later line wins.
            const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), stamp.size);
            if (ec != std::errc() || p != n.data() + n.size() || n.empty()) {
                why = "its size is not a number";
                return std::nullopt;
            }
            size = true;
        } else if (line.starts_with("sha256 ")) {
            const std::string_view hex = line.substr(7);
            // The length is checked before the loop, which reads up to hex[63].
            bool good = hex.size() == 64;
            for (size_t i = 0; good && i < 32; ++i) {
                const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
                good = hi >= 0 && lo >= 0;
                // Two digits make one byte: "af" gives 10 << 4 | 15, which is 0xAF.
                stamp.sha256[i] = uint8_t(hi << 4 | lo);
            }
            if (!good) {
                why = "its sha256 is not 64 lower-case hex digits";
                return std::nullopt;
            }
            digest = true;
        }
    }
    // Keys may come in either order after the form line, so what is missing is known only here.
    if (!form || !size || !digest) {
        why = !form ? "it is empty" : !size ? "it has no size line" : "it has no sha256 line";
        return std::nullopt;
    }
    return stamp;
}

int stamp_of(const platform::File& file, BaseStamp& out)
{
    Sha256 digest;
    std::vector<uint8_t> piece(PIECE);
    uint64_t at = 0;
    for (;;) {
        if (const int err = platform::check_interruption(); err != 0)
            return err;
        const platform::ReadResult r = platform::read_at(file, at, piece.data(), piece.size());
        if (r.error != 0)
            return r.error;
        if (r.got == 0)
            break;
        digest.update({piece.data(), r.got});
        at += r.got;
    }
    // The size is the count of bytes hashed, not one asked of the file system, so size and digest
    // describe the same bytes.
    out.size = at;
    out.sha256 = digest.finish();
    return 0;
}

}  // namespace db0

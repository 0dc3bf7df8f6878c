#include "archive/stream_report.h"

namespace db0 {

void StreamReport::record_started(const DirectoryRecord& record)
{
    // The name exactly as stored, backslashes and all.
    std::fwrite(record.name.data(), 1, record.name.size(), out_);
    std::fputs("...OK\n", out_);
}

void StreamReport::problem(std::string_view subject, std::string_view what, std::string_view reason)
{
    ++problems_;
    const std::string line = program_ + ": " + printable(subject) + ": " + std::string(what) + ": " +
                             std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), err_);
}

std::string printable(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            s += "\\x";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        } else {
            s += char(c);
        }
    }
    return s;
}

}  // namespace db0

#include "textout/diagnostics.h"

namespace db0 {

namespace {

// A line put together in a fixed buffer, handed on in pieces when it does
// not fit.
class LineWriter {
public:
    explicit LineWriter(TextOutput& to) : to_(to) {}
    ~LineWriter()
    {
        flush();
        to_.flush();
    }

    void put(char c)
    {
        if (used_ == sizeof buffer_)
            flush();
        buffer_[used_++] = c;
    }
    void put(std::string_view s)
    {
        for (char c : s)
            put(c);
    }
    void put_printable(std::string_view s)
    {
        for (unsigned char c : s) {
            if (is_control_byte(c)) {
                put('\\');
                put('x');
                put(HEX_DIGITS[c >> 4]);
                put(HEX_DIGITS[c & 15]);
            } else {
                put(char(c));
            }
        }
    }

private:
    void flush()
    {
        to_.write({buffer_, used_});
        used_ = 0;
    }

    TextOutput& to_;
    size_t used_ = 0;
    char buffer_[1024];
};

}  // namespace

void write_diagnostic(TextOutput& err, std::string_view program, std::string_view subject, std::string_view what,
                      std::string_view reason)
{
    LineWriter line(err);
    line.put(program);
    line.put(": ");
    line.put_printable(subject);
    line.put(": ");
    line.put(what);
    line.put(": ");
    line.put(reason);
    line.put('\n');
}

std::string printable(std::string_view bytes)
{
    std::string s;
    s.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (is_control_byte(c)) {
            s += "\\x";
            s += HEX_DIGITS[c >> 4];
            s += HEX_DIGITS[c & 15];
        } else {
            s += char(c);
        }
    }
    return s;
}

std::string bytes_count(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string grouped(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

std::string cannot_allocate(uint64_t n)
{
    return "cannot allocate " + bytes_count(n);
}

}  // namespace db0

/*
 * Turns names and figures into text for messages. escape_first() decides on one character,
 * escape_each() walks a whole string with it and hands on pieces, and the printing functions
 * differ only in where those pieces go: a string, a TextOutput, or the fixed buffer of LineWriter.
 * The remaining functions quote a path or phrase a number.
 */
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// The escape for the character at the start of `s`, in `out`; returns how
// many bytes of `s` it stands for, or 0 when the first byte stays as it is.
size_t escape_first(std::string_view s, char (&out)[8], size_t& out_len)
{
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparisons below.
    const auto c = static_cast<unsigned char>(s[0]);
    // Three octal digits hold the top two, middle three and low three bits: 0x1B gives 0, 3, 3, so
    // \033.
    const auto octal = [&](unsigned char b, size_t at) {
        out[at] = '\\';
        out[at + 1] = char('0' + (b >> 6));
        out[at + 2] = char('0' + ((b >> 3) & 7));
        out[at + 3] = char('0' + (b & 7));
    };
    if (is_control_byte(c)) {
        static constexpr char LETTERS[] = "abtnvfr";  // for 0x07 to 0x0D
        if (c >= 0x07 && c <= 0x0D) {
            out[0] = '\\';
            out[1] = LETTERS[c - 0x07];
            out_len = 2;
        } else {
            octal(c, 0);
            out_len = 4;
        }
        return 1;
    }
    // C2 alone, or before a byte outside 80 to 9F, stays: C2 A0 is a no-break space. C2 9B becomes
    // \302\233, which fills all eight bytes of `out`.
    if (c == 0xC2 && s.size() > 1 && static_cast<unsigned char>(s[1]) >= 0x80 &&
        static_cast<unsigned char>(s[1]) <= 0x9F) {
        octal(c, 0);
        octal(static_cast<unsigned char>(s[1]), 4);
        out_len = 8;
        return 2;
    }
    return 0;
}

// Hands `put` the pieces of printable(`bytes`) in order.
template <class Put>
void escape_each(std::string_view bytes, Put put)
{
    // Reused for each escape, so `put` must use up a piece before it returns.
    char escape[8];
    size_t escape_len = 0;
    size_t plain = 0;  // start of the run of bytes that stay
    for (size_t i = 0; i < bytes.size();) {
        const size_t taken = escape_first(bytes.substr(i), escape, escape_len);
        if (taken == 0) {
            ++i;
            continue;
        }
        // May be empty, as between two escapes in a row; "a\nb" gives "a", the two characters \n,
        // then "b".
        put(bytes.substr(plain, i - plain));
        put(std::string_view(escape, escape_len));
        i += taken;
        plain = i;
    }
    put(bytes.substr(plain));
}

// A line put together in a fixed buffer, handed on in pieces when it does
// not fit.
class LineWriter {
public:
    explicit LineWriter(TextOutput& to) : to_(to) {}
    // The line goes out when the writer leaves scope: first into `to_`, then through its own
    // buffer.
    ~LineWriter()
    {
        flush();
        to_.flush();
    }

    void put(char c)
    {
        // Makes room before storing, so used_ never passes the buffer's end.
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
        escape_each(s, [this](std::string_view piece) { put(piece); });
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
    line.put_printable(what);
    line.put(": ");
    line.put_printable(reason);
    line.put('\n');
}

std::string printable(std::string_view bytes)
{
    std::string s;
    s.reserve(bytes.size());
    escape_each(bytes, [&s](std::string_view piece) { s.append(piece); });
    return s;
}

bool needs_escaping(std::string_view bytes)
{
    char escape[8];
    size_t escape_len = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (escape_first(bytes.substr(i), escape, escape_len) != 0)
            return true;
    return false;
}

void write_printable(TextOutput& to, std::string_view bytes)
{
    escape_each(bytes, [&to](std::string_view piece) { to.write(piece); });
}

std::string shell_word(std::string_view path)
{
    // An empty path must be quoted, or the shell would see no word at all.
    bool plain = !path.empty();
    for (const char c : path)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("/._-+,:@%").find(c) != std::string_view::npos);
    if (plain)
        return std::string(path);
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (const char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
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
        // A comma goes where a multiple of three digits remains: in 1234567 at i = 1 (six left)
        // and i = 4 (three left), giving 1,234,567.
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

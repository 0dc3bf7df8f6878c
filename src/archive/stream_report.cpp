/*
 * Prints progress lines to one output and diagnostics to another, and counts the problems. A
 * failing progress output is itself a problem: check_output looks for it after each record and
 * reports it once. finish has to come last, because buffered text may fail only when it is
 * flushed. Diagnostics are put together in a LineWriter, whose destructor sends them off.
 */
#include "archive/stream_report.h"

#include "platform/platform.h"

namespace db0 {

namespace {

constexpr char HEX[] = "0123456789abcdef";

bool is_control(unsigned char c)
{
    // Bytes from 0x80 up are not counted as control bytes, which keeps UTF-8 names readable.
    return c < 0x20 || c == 0x7F;
}

// A line put together in a fixed buffer, handed on in pieces when it does
// not fit.
class LineWriter {
public:
    explicit LineWriter(TextOutput& to) : to_(to) {}
    ~LineWriter()
    {
        // Flushing `to_` as well hands the line on before write_diagnostic returns.
        flush();
        to_.flush();
    }

    void put(char c)
    {
        // Emptied only when another byte arrives, so `used_` never passes the buffer's end: a line
        // of 1500 bytes leaves as 1024 and then 476.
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
            if (is_control(c)) {
                put('\\');
                put('x');
                // High digit first: an escape byte, 0x1B, becomes \x1b.
                put(HEX[c >> 4]);
                put(HEX[c & 15]);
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

void StreamReport::record_started(const DirectoryRecord& record)
{
    // The name exactly as stored, backslashes and all.
    out_.write(record.name);
    out_.write("...OK\n");
    check_output();
}

void StreamReport::problem(std::string_view subject, std::string_view what, std::string_view reason)
{
    ++problems_;
    write_diagnostic(err_, program_, subject, what, reason);
}

void StreamReport::warning(std::string_view subject, std::string_view what, std::string_view reason)
{
    // Unlike a problem, a warning leaves `problems_` as it is.
    write_diagnostic(err_, program_, subject, what, reason);
}

bool StreamReport::check_output()
{
    if (out_.error() == 0)
        return true;
    // However many records follow the failure, it adds one to the count.
    if (!output_failure_reported_) {
        output_failure_reported_ = true;
        problem("stdout", "writing the progress lines", platform::error_text(out_.error()));
    }
    return false;
}

bool StreamReport::finish()
{
    out_.flush();
    return check_output();
}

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
    // A lower bound only, since a control byte grows to four characters.
    s.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (is_control(c)) {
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

/*
 * Prints a line for each record to one output and problems and warnings to the other, counting the
 * problems but not the warnings. A failure of the first output becomes one more problem, raised
 * once however often it is checked.
 */
#include "extract/stream_report.h"

#include "platform/platform.h"

namespace db0 {

void StreamReport::record_started(const DirectoryRecord& record)
{
    // The name exactly as stored, backslashes and all.
    if (escape_names_)
        write_printable(out_, record.name);
    else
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
    write_diagnostic(err_, program_, subject, what, reason);
}

bool StreamReport::check_output()
{
    if (out_.error() == 0)
        return true;
    if (!output_failure_reported_) {
        output_failure_reported_ = true;
        problem("stdout", "writing the progress lines", platform::error_text(out_.error()));
    }
    return false;
}

bool StreamReport::finish()
{
    // Text still held can fail only when it is written, so the flush comes before the error is
    // read.
    out_.flush();
    return check_output();
}

}  // namespace db0

// db0unpack: unpacks "gamedata.db0" in the current folder into "gamedata"
// (man db0unpack: no arguments; exit status 1 after a run, 0 when the
// archive can't be opened).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "extract/stream_report.h"
#include "platform/platform.h"
#include "textout/text_output.h"

int main()
{
    // Each progress line is "NAME...OK\n" byte for byte, on every system.
    db0::platform::set_binary(stdout);
    // Messages too: a line is the same bytes on every system.
    db0::platform::set_binary(stderr);
    // Thousands of progress lines: buffered unless someone watches.
    static db0::TextOutput out(db0::standard_output_buffering());
    // A message that can't be written is lost; the next one is tried.
    static db0::TextOutput err(db0::TextOutput::Buffering::line, db0::platform::write_standard_error,
                               db0::platform::wait_for_standard_error, db0::TextOutput::AfterFailure::go_on);
    db0::StreamReport report(out, err, "db0unpack");
    // Scripts read the lines byte for byte; someone watching reads them
    // without a name driving the terminal.
    report.escape_names(db0::platform::is_terminal(stdout));
    int status = 1;
    try {
        status = db0::run_extraction(report);
    } catch (const std::bad_alloc&) {
        // The run reports what memory it can't get and goes on where it
        // can; this is for what is left, so that no shortage ends the
        // process by an abort.
        report.problem(db0::ARCHIVE_NAME, "extracting", std::strerror(ENOMEM));
    }
    report.finish();
    return status;
}

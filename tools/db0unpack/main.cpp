// db0unpack: unpacks "gamedata.db0" in the current folder into "gamedata"
// (man db0unpack: no arguments; exit status 1 after a run, 0 when the
// archive can't be opened).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "extract/stream_report.h"
#include "platform/platform.h"
#include "textout/text_output.h"

namespace {

constexpr const char* HELP =
    "Usage: db0unpack\n"
    "Unpacks gamedata.db0, the game's archive in the current folder, into the\n"
    "folder gamedata there: one line per record on standard output\n"
    "(\"NAME...OK\"), problems on standard error. It takes no arguments.\n"
    "\n"
    "Exit status: 1 after a run, its normal end, whatever happened to single\n"
    "records; 0 when the archive can't be opened.\n"
    "\n"
    "For another archive, part of one or another folder: db0 unpack ARCHIVE\n"
    "[-C DIR] [PATTERN...]; db0 help lists what else db0 does.\n";

// What the arguments ask for: help and the version are answered without
// touching anything; any other argument is a slip, said and passed over.
enum class Asked { run, help, version };

Asked asked(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a == "-h" || a == "--help")
            return Asked::help;
    for (const std::string& a : args)
        if (a == "--version" || a == "-V")
            return Asked::version;
    return Asked::run;
}

}  // namespace

int main(int argc, char** argv)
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
    const std::vector<std::string> args = db0::platform::arguments(argc, argv);
    switch (asked(args)) {
    case Asked::help:
        out.write(HELP);
        return out.flush() ? 0 : 1;
    case Asked::version:
        out.write(std::string("db0unpack ") + DB0_VERSION + "\n");
        return out.flush() ? 0 : 1;
    case Asked::run:
        break;
    }
    if (!args.empty())
        err.write("db0unpack: takes no arguments; unpacking ./gamedata.db0 \xe2\x80\x94 use `db0 unpack ARCHIVE` for "
                  "another archive\n");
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
    // Started from Explorer, the console window would close before what
    // the run said could be read.
    if (db0::platform::alone_in_console())
        db0::platform::wait_for_key_press();
    return status;
}

// db0unpack: unpacks "gamedata.db0" in the current folder into "gamedata".
// It takes no arguments; the exit status is 1 after a run and 0 when the
// archive can't be opened.
#include <cstdio>
#include <unistd.h>

#include "archive/archive_format.h"
#include "archive/stream_report.h"

int main()
{
    // Thousands of progress lines: buffer them unless someone watches.
    static char out_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    db0::StreamReport report(stdout, stderr, "db0unpack");
    const int status = db0::run_extraction(report);
    std::fflush(stdout);
    return status;
}

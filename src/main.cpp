// db0unpack: unpacks "gamedata.db0" in the current folder into "gamedata".
// It takes no arguments; the exit status is 1 after a run and 0 when the
// archive can't be opened.
#include <cstdio>

#include "archive/archive_format.h"
#include "archive/stream_report.h"
#include "platform/platform.h"

int main()
{
    // Each progress line is "NAME...OK\n" byte for byte, on every system.
    db0::platform::set_binary(stdout);
    // Thousands of progress lines: buffer them unless someone watches.
    static char out_buffer[1 << 16];
    if (!db0::platform::is_terminal(stdout))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    db0::StreamReport report(stdout, stderr, "db0unpack");
    const int status = db0::run_extraction(report);
    std::fflush(stdout);
    return status;
}

// The terminal on Linux: its width. A console window of its own is a
// Windows matter.
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace db0::platform {

unsigned terminal_columns(std::FILE* stream)
{
    winsize size{};
    if (::isatty(::fileno(stream)) != 1 || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool alone_in_console()
{
    return false;
}

void wait_for_key_press() {}

}  // namespace db0::platform

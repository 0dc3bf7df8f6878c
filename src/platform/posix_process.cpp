// The process on Linux: error texts, usable cores, the command line and
// the standard streams.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

namespace db0::platform {

std::string error_text(int error)
{
    // Tested before strerror, which knows only the system's errno values and could not say which
    // event stopped the run.
    if (error == INTERRUPTED) {
        const std::string name = interruption_name();
        return name.empty() ? "interrupted" : "interrupted by " + name;
    }
    return std::strerror(error);
}

unsigned usable_cores()
{
    // The affinity mask counts the cores this process may run on: pinned to 2 of 16, it gets 2.
    // The call fails where the kernel's mask is larger than cpu_set_t, and the count then comes
    // from the thread library.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell; callers get at least 1.
    return n == 0 ? 1 : n;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void set_binary(std::FILE*) {}

std::vector<std::string> arguments(int argc, char** argv)
{
    // Drops the program name; an argc of 0 has none to drop and gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

long write_once(int fd, const void* data, size_t len, int& error)
{
    // A single call, so the count may be less than len and the caller has to go on from there. On
    // success error keeps its old value.
    const ssize_t n = ::write(fd, data, len);
    if (n < 0)
        error = errno;
    return long(n);
}

int wait_writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        // With no timeout, poll returns only for an event or an error. A hang-up or error on the
        // descriptor counts as an event too, so 0 means that a write will not block, not that it
        // will succeed.
        if (::poll(&p, 1, -1) > 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

}  // namespace

long write_standard_output(const void* data, size_t len, int& error)
{
    return write_once(STDOUT_FILENO, data, len, error);
}

int wait_for_standard_output()
{
    return wait_writable(STDOUT_FILENO);
}

long write_standard_error(const void* data, size_t len, int& error)
{
    return write_once(STDERR_FILENO, data, len, error);
}

int wait_for_standard_error()
{
    return wait_writable(STDERR_FILENO);
}

}  // namespace db0::platform

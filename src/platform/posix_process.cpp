// The process on Linux: error texts, usable cores, the standard streams.
#include <cstring>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

namespace db0::platform {

std::string error_text(int error)
{
    return std::strerror(error);
}

unsigned usable_cores()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void set_binary(std::FILE*) {}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace db0::platform

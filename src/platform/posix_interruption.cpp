// Interruptions on Linux: SIGINT, SIGTERM and SIGHUP, noted by a handler
// that does nothing else, so that it is safe whatever thread it lands on.
#include <atomic>
#include <csignal>

#include "platform/platform.h"

namespace db0::platform {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// The signal that came, or 0. A handler may only touch lock-free atomics.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What the signals did before the scope took them; only the thread that
// makes and ends the scope touches these.
struct sigaction before[SIGNAL_COUNT];
bool taken[SIGNAL_COUNT];

void on_signal(int signal)
{
    int none = 0;
    if (noted.compare_exchange_strong(none, signal))
        return;
    // The second request: the user insists. End as the signal does.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

}  // namespace

InterruptionScope::InterruptionScope()
{
    noted.store(0);
    struct sigaction catching {};
    catching.sa_handler = on_signal;
    sigemptyset(&catching.sa_mask);
    // Calls that a signal cuts short carry on: only the checks stop the run.
    catching.sa_flags = SA_RESTART;
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        taken[i] = false;
        if (::sigaction(SIGNALS[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN)
            continue;
        taken[i] = ::sigaction(SIGNALS[i], &catching, nullptr) == 0;
    }
}

InterruptionScope::~InterruptionScope()
{
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
        if (taken[i])
            ::sigaction(SIGNALS[i], &before[i], nullptr);
}

Interruption interruption()
{
    switch (noted.load()) {
    case SIGINT:
        return Interruption::interrupt;
    case SIGTERM:
        return Interruption::terminate;
    case SIGHUP:
        return Interruption::hang_up;
    default:
        return Interruption::none;
    }
}

int check_interruption()
{
    return noted.load() != 0 ? INTERRUPTED : 0;
}

std::string interruption_name()
{
    switch (interruption()) {
    case Interruption::interrupt:
        return "SIGINT";
    case Interruption::terminate:
        return "SIGTERM";
    case Interruption::hang_up:
        return "SIGHUP";
    case Interruption::none:
        break;
    }
    return {};
}

}  // namespace db0::platform

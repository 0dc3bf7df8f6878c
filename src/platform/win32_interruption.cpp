// Interruptions on Windows: the console's control events, taken by a
// handler that the system runs on a thread of its own.
#include <atomic>
#include <thread>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

// How long a handler holds a closing console's process for the run to
// undo its change: the system ends it about five seconds after the event.
constexpr DWORD CLOSING_GRACE_MS = 4500;

// The event that came, plus one (CTRL_C_EVENT is 0), or 0.
std::atomic<DWORD> noted{0};

// Set when the scope ends, so that a handler holding a closing process
// lets it go.
HANDLE scope_ended = nullptr;

// interrupt_at_check()'s plan: checks left until it strikes (0: none).
unsigned checks_left = 0;
DWORD planned_event = 0;

bool ends_the_process(DWORD event)
{
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI on_control(DWORD event)
{
    DWORD none = 0;
    if (!noted.compare_exchange_strong(none, event + 1))
        return FALSE;  // the second request: the next handler, the system's, ends the process
    if (ends_the_process(event) && scope_ended != nullptr)
        ::WaitForSingleObject(scope_ended, CLOSING_GRACE_MS);
    return TRUE;
}

DWORD event_of(Interruption which)
{
    switch (which) {
    case Interruption::terminate:
        return CTRL_SHUTDOWN_EVENT;
    case Interruption::hang_up:
        return CTRL_CLOSE_EVENT;
    case Interruption::interrupt:
    case Interruption::none:
        break;
    }
    return CTRL_C_EVENT;
}

}  // namespace

InterruptionScope::InterruptionScope()
{
    noted.store(0);
    if (scope_ended == nullptr)
        scope_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ::ResetEvent(scope_ended);
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptionScope::~InterruptionScope()
{
    ::SetConsoleCtrlHandler(on_control, FALSE);
    if (scope_ended != nullptr)
        ::SetEvent(scope_ended);
}

Interruption interruption()
{
    const DWORD n = noted.load();
    if (n == 0)
        return Interruption::none;
    const DWORD event = n - 1;
    if (event == CTRL_CLOSE_EVENT)
        return Interruption::hang_up;
    return ends_the_process(event) ? Interruption::terminate : Interruption::interrupt;
}

std::string interruption_name()
{
    switch (noted.load()) {
    case 0:
        return {};
    case CTRL_C_EVENT + 1:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT + 1:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT + 1:
        return "the console closing";
    case CTRL_LOGOFF_EVENT + 1:
        return "logoff";
    default:
        return "shutdown";
    }
}

int check_interruption()
{
    if (checks_left != 0 && --checks_left == 0) {
        // As the system does it: the handler on a thread of its own, which
        // a closing console's event keeps until the scope ends.
        std::thread(on_control, planned_event).detach();
        while (noted.load() == 0)
            std::this_thread::yield();
    }
    return noted.load() != 0 ? INTERRUPTED : 0;
}

void interrupt_at_check(unsigned count, Interruption which)
{
    checks_left = count;
    planned_event = event_of(which);
}

}  // namespace db0::platform

// Interruptions on Windows: the console's control events, taken by a
// handler that the system runs on a thread of its own.
#include <atomic>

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

bool ends_the_process(DWORD event)
{
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

}  // namespace

BOOL WINAPI win32::on_console_control(DWORD event)
{
    DWORD none = 0;
    if (!noted.compare_exchange_strong(none, event + 1))
        return FALSE;
    if (ends_the_process(event) && scope_ended != nullptr)
        ::WaitForSingleObject(scope_ended, CLOSING_GRACE_MS);
    return TRUE;
}

InterruptionScope::InterruptionScope()
{
    noted.store(0);
    if (scope_ended == nullptr)
        scope_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ::ResetEvent(scope_ended);
    ::SetConsoleCtrlHandler(win32::on_console_control, TRUE);
}

InterruptionScope::~InterruptionScope()
{
    ::SetConsoleCtrlHandler(win32::on_console_control, FALSE);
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
    return noted.load() != 0 ? INTERRUPTED : 0;
}

}  // namespace db0::platform

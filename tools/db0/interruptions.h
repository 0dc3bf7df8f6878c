// What every command that changes or writes an archive holds while it
// runs: SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break, the
// console closing) stop it as a failure that undoes what it did
// (platform::InterruptionScope).
#pragma once

#include "platform/platform.h"

namespace db0::tool {

class WritingRun {
public:
    // Test-only: DB0_TEST_INTERRUPT="SIGNAL:N" (SIGINT, SIGTERM or SIGHUP)
    // makes that request at the Nth check, so that tests can stop a
    // command at every step in turn.
    WritingRun();

private:
    platform::InterruptionScope scope_;
};

}  // namespace db0::tool

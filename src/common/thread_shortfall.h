// The one warning of a pool that could not start all its threads.
#pragma once

#include <string>

#include "platform/platform.h"

namespace db0 {

// "only 3 of 8 threads could be started (<reason>); ..." for a pool that
// wanted `wanted` threads and got `started`, the first refusal having been
// `error` (an error code of the platform module). With none started, the caller's own thread does
// the work, and the result is the same either way.
inline std::string thread_shortfall(unsigned started, unsigned wanted, int error)
{
    const std::string reason = " (" + platform::error_text(error) + ")";
    if (started == 0)
        return "no thread could be started" + reason + "; the work is done on the main thread";
    return "only " + std::to_string(started) + " of " + std::to_string(wanted) + " threads could be started" +
           reason + "; the work is shared among them";
}

}  // namespace db0

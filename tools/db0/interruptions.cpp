/*
 * Arms a test interruption from DB0_TEST_INTERRUPT, if that is set and has a colon, once the scope
 * member has been constructed.
 */
#include "interruptions.h"

#include <cstdlib>
#include <string>

namespace db0::tool {

WritingRun::WritingRun()
{
    const char* plan = std::getenv("DB0_TEST_INTERRUPT");
    if (plan == nullptr)
        return;
    const std::string text(plan);
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = text.substr(0, colon);
    // A name other than SIGTERM or SIGHUP counts as SIGINT; "SIGTERM:3" asks for terminate at
    // check 3.
    const platform::Interruption which = name == "SIGTERM" ? platform::Interruption::terminate
                                         : name == "SIGHUP" ? platform::Interruption::hang_up
                                                            : platform::Interruption::interrupt;
    platform::interrupt_at_check(unsigned(std::strtoul(text.c_str() + colon + 1, nullptr, 10)), which);
}

}  // namespace db0::tool

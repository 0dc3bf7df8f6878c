// Checks inside fuzz targets: a broken invariant ends the process with a
// message, which libFuzzer (and the corpus replay under ctest) reports as a
// finding together with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace db0::fuzz {

inline void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace db0::fuzz

// library-archives DIR: writes the archives of libdb0's tests into DIR, for
// the Python module's tests (tests/python), which have no builder of their
// own.
#include <cstdio>

#include "support/library_archives.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: library-archives DIR\n");
        return 2;
    }
    db0::test::write_library_archives(argv[1]);
    return 0;
}

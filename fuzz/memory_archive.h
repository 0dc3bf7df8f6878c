// An input held as an in-memory file, for the targets that open archives
// by path as the tools do (its /proc/self/fd path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "tests/support/unique_fd.h"

namespace db0::fuzz {

struct MemoryArchive {
    UniqueFd file;
    std::string path;
};

inline MemoryArchive memory_archive(const uint8_t* data, size_t size)
{
    MemoryArchive a{UniqueFd(::memfd_create("archive", MFD_CLOEXEC)), {}};
    require(a.file.valid(), "memfd_create failed");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(a.file.get(), data + done, size - done);
        require(n > 0, "writing the in-memory archive failed");
        done += size_t(n);
    }
    a.path = "/proc/self/fd/" + std::to_string(a.file.get());
    return a;
}

}  // namespace db0::fuzz

// System calls of a child process made to fail, as a container's pid limit
// or a failing disk does, without privileges and without a tracer: seccomp
// filters, installed in a ProgramOptions::before_exec hook. Each returns
// false when the filter can't be installed.
#pragma once

#include <cstdint>

namespace db0::test {

// Every attempt to start a thread fails with EAGAIN: clone3, and clone
// with CLONE_THREAD. Processes can still be made.
bool refuse_new_threads();

// Every rename (rename, renameat, renameat2) fails with `error`, as it
// does where the folder or the file it would replace forbids it.
bool fail_renames(int error);

// Every pread64 at file offset `offset` fails with `error`; reads at other
// offsets, and every other call, work.
bool fail_reads_at(uint64_t offset, int error);

}  // namespace db0::test

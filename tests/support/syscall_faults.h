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

// Every write of bytes to a file, as a full disk refuses it, fails with
// `error`: write, pwrite64, writev and pwritev to any descriptor but the
// standard ones (0 to 2), and copy_file_range into one. Empty files and
// folders can still be made, and files extended with holes.
bool fail_file_writes(int error);
// Whether this build, the programs under test with it, has a sanitizer
// (AddressSanitizer, ThreadSanitizer), whose runtime makes calls and
// reserves memory of its own.
bool sanitized_build();
// Whether a program of this build can run with that filter: not under a
// sanitizer, whose runtime probes memory by writes to a pipe of its own,
// nor under a wrapper (valgrind), which writes files of its own.
bool file_writes_can_be_failed();

}  // namespace db0::test

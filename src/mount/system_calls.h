// What the mount's core (the tree, the reads, the cache, the spill files:
// everything but FUSE) asks of Linux, in one place. The mount is Linux-only,
// so these stay here rather than behind src/platform/, which Windows
// implements too (platform/platform.h tells the seam's whole list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace db0 {

// A number no one can know ahead of the call: from getrandom, or, where the
// kernel has no entropy to give yet, from the clock and the process id.
uint64_t unpredictable_seed();

// The length and the time of the last change of the open `file` (fstat).
// Returns 0 or an error, leaving both as they were.
int file_stamp(const platform::File& file, uint64_t& bytes, timespec& modified);

// Reads exactly `len` bytes of the descriptor `fd` at `offset` into `out`
// (pread, retried where interrupted or short). Returns 0, -EIO when the
// file ends first, or the failed read's -errno.
int read_exactly_at(int fd, uint64_t offset, uint8_t* out, size_t len);

// A new file, mode 0600, in the folder `dir` that no name leads to: made
// nameless (O_TMPFILE), or where the file system can't, made under a fresh
// name that is removed at once. Returns an invalid File and sets `error`
// when that fails.
platform::File create_nameless_file(const std::string& dir, int& error);

// Gives the file disk space for its first `size` bytes now, so that a full
// disk fails here (posix_fallocate). Returns 0 or an error.
int allocate_space(const platform::File& file, uint64_t size);

// Maps the file's first `size` bytes (not 0) for reading and writing,
// shared with the file. Returns nullptr and sets `error` when that fails.
uint8_t* map_shared(const platform::File& file, size_t size, int& error);

// Ends a mapping that map_shared() made.
void unmap_shared(uint8_t* map, size_t size);

// Has every allocation of 128 KiB or more mapped on its own and handed back
// to the system when freed. The C library otherwise raises that line as
// large blocks are freed, up to 32 MiB, and serves such blocks from its
// per-thread heaps, which keep what is freed: a mount whose cache turns over
// expanded records of every size on many threads then holds several times
// its cache. Call it once, before the threads start; a no-op where the C
// library has no such setting.
void map_large_allocations();

}  // namespace db0

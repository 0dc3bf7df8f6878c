// Appending to an archive in place, step by step, so that every step can
// be made to fail or stop in a test (WriteFaults). Each step forward asks
// for an interruption first (platform::check_interruption()) and fails
// with INTERRUPTED instead of running; the steps that undo (cut_back(),
// restore_directory_offset() and what follows them) always run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "rewrite/archive_rewrite.h"

namespace db0 {

class InPlaceWriter {
public:
    // Writes to `file`, whose length is `old_size`, from `start` on
    // (start >= old_size; the bytes between read as zeros).
    InPlaceWriter(const platform::File& file, uint64_t old_size, uint64_t start, WriteFaults* faults);

    // Where the next appended byte goes.
    uint64_t end() const { return end_; }

    // Makes the file reach `start` (zeros, a hole where the file system
    // keeps them). Returns 0 or an error, as every call below.
    int extend();
    // Appends through a buffer; after a failure every later call fails the
    // same way.
    int append(std::span<const uint8_t> bytes);
    // Writes out the buffer and flushes the file to the disk.
    int flush();
    // Points the header at the directory block at `offset`: the 4 bytes at
    // offset 4, one write that a sector holds whole.
    int write_directory_offset(uint32_t offset);
    // The same, to put the old word back: a step that undoes.
    int restore_directory_offset(uint32_t offset);
    // Cuts the file back to its old length and flushes that.
    int cut_back();

private:
    // Runs `run` as the `count`th step of its kind, unless a fault stands in.
    template <typename Run>
    int step(WriteStep kind, unsigned& count, Run&& run);
    int write_buffer();

    const platform::File& file_;
    uint64_t old_size_;
    uint64_t start_;
    uint64_t end_;
    uint64_t written_;  // bytes of the buffer's start already in the file
    WriteFaults* faults_;
    std::vector<uint8_t> buffer_;
    int error_ = 0;
    bool undoing_ = false;  // from the first step that undoes on
    unsigned writes_ = 0, flushes_ = 0, truncates_ = 0;
};

}  // namespace db0

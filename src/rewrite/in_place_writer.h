// Appending to an archive in place, step by step, so that every step can
// be made to fail or stop in a test (WriteFaults). Each step forward asks
// for an interruption first (platform::check_interruption()) and fails
// with INTERRUPTED instead of running; the steps that undo (cut_back(),
// switch_directory()'s writing back of the old word, and what follows
// them) always run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"

namespace db0 {

// Reports as refused every record of `model` whose stored bytes overlap
// the header's directory_offset word (covers_directory_offset_word): no
// in-place rewrite can keep them. Returns true when there is none.
bool header_word_is_free(const ArchiveModel& model, RewriteReport& report);

// Opens `archive`, whose info is `info`, for a change in place; refuses
// (as a problem) an archive that is read-only. Returns an invalid file
// when it is refused or can't be opened, which is reported.
platform::File open_in_place(const std::string& archive, const platform::FileInfo& info, RewriteReport& report);

// The reason to give when switch_directory failed and could not settle
// the header either.
std::string unsettled_header(int error);

// What a step forward that failed with `error` is reported as: "stopped"
// for an interruption, else "writing the archive".
std::string_view failed_step(int error);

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
    // Points the header at `offset` and flushes that: the one step that
    // changes what readers find. When that fails, the disk may hold either
    // word: the old one, `previous`, is written back and flushed (steps
    // that undo), and only then may anything appended be cut off again
    // (cut first, and a crash could leave the header pointing past the
    // end). `settled` is false when even that failed. Returns 0 or the
    // error.
    int switch_directory(uint32_t offset, uint32_t previous, bool& settled);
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

// Which files the compression workers take up next, and when
// (compression_pipeline.h): the pipeline's bookkeeping, without its
// threads. Not thread-safe; the pipeline calls it under its lock.
//
// Order: the writer takes the files in order, so they are taken up in the
// order the writer will need them, each at the latest when it must start
// to be ready by the time the other threads have made the files before
// it, were every byte as slow to compress as every other: by its place in
// the write order (the bytes before it) less its size times the other
// threads. Small files thus go in write order, and a large one moves
// ahead, by as much as it takes longer.
//
// Memory: what the files taken up and not yet taken by the writer hold (a
// file being compressed is counted at compression_cost(), one made at what
// it keeps) stays within the budget. One file at a time may go past it:
// the one due next when it does not fit, so that the writer never waits on
// files after it; or, taken up early, a file too large to fit beside the
// others (its cost is over half the budget) once every file between the
// writer and it costs at most a quarter of the budget: the others then
// keep to three quarters, so that those always fit in the rest. A file
// that costs up to half the budget and does not fit waits for memory, and
// the files after it in the order with it; a larger one waits aside, and
// the others go on. Memory thus stays below the budget plus the cost of
// the largest file, and the file due next can always be taken up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace db0 {

// The memory a file of `size` bytes is counted at while it is compressed:
// its bytes, and its block at the worst case.
inline uint64_t compression_cost(uint64_t size)
{
    return size * 2 + size / 16 + 64;
}

class CompressionSchedule {
public:
    // Small files are taken up in runs of up to this many files and 1 MiB,
    // so that a worker takes the lock once per run, not once per file.
    static constexpr size_t BATCH_FILES = 64;
    struct Batch {
        size_t count = 0;
        std::array<size_t, BATCH_FILES> files;
    };

    // `sizes`: of the files in write order; `threads`: how many take them
    // up (at least one).
    CompressionSchedule(std::vector<uint64_t> sizes, unsigned threads, uint64_t budget);

    // What a free worker takes up: the file due next alone, a run that fits
    // the budget, or one file past it. Empty when the worker must wait for
    // a file to be made or taken. Never allocates.
    void claim(Batch& batch);
    bool all_claimed() const { return claimed_ == files_.size(); }
    // A file taken up is made, and holds `bytes` now.
    void made(size_t file, uint64_t bytes);
    // The writer took `file` (0, 1, 2, ... in turn): it holds nothing now,
    // and the next one is due.
    void taken(size_t file);
    size_t due() const { return due_; }

    // What the files taken up hold now, and the most they held at once.
    uint64_t held() const { return held_ + (past_ != NONE ? past_held_ : 0); }
    uint64_t peak() const { return peak_; }

private:
    static constexpr size_t NONE = SIZE_MAX;
    struct File {
        uint64_t size = 0;
        uint64_t held = 0;
        bool claimed = false;
    };
    uint64_t cost(size_t file) const { return compression_cost(files_[file].size); }
    bool may_go_past(size_t file) const;
    void take_up(size_t file, bool past_budget, Batch& batch);
    void hold(size_t file, uint64_t bytes);

    const uint64_t budget_;
    std::vector<File> files_;
    std::vector<size_t> order_;  // the files in the order they are taken up
    size_t ordered_ = 0;         // every file before order_[ordered_] is claimed or waits aside
    // The files too large to fit beside the others that were met in the
    // order while they did not: tried first at every claim. Reserved in
    // full, so that adding one never allocates.
    std::vector<size_t> aside_;
    // Per file: one past the last file before it that costs more than a
    // quarter of the budget (0 for none).
    std::vector<size_t> large_before_;
    size_t claimed_ = 0;
    size_t due_ = 0;
    uint64_t held_ = 0;  // by the files within the budget
    size_t past_ = NONE;  // the file past the budget, if any
    uint64_t past_held_ = 0;
    uint64_t peak_ = 0;
};

}  // namespace db0

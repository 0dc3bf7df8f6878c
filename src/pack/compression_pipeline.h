// Files read and compressed on several threads, handed out in order.
//
// One file is one LZO1X block, compressed by one thread, so the largest
// files are the longest single jobs: they are started first, the others in
// the order they are written. Workers run ahead of the writer only as far
// as a memory budget allows, except that the file due next is always taken
// up at once, whatever its size; memory thus stays near the budget however
// large the tree. The result does not depend on the number of threads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "lzo1x/lzo1x.h"
#include "common/heap_buffer.h"
#include "common/worker_pool.h"
#include "pack/entry_reader.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

// One file's bytes as they go into the archive.
struct PackedFile {
    HeapBuffer raw;              // the file itself, when it is stored
    HeapBuffer block;  // its LZO1X block, when that is smaller
    bool compressed = false;
    EntryFailure failure;        // failure.what is empty when all went well
    bool out_of_memory = false;  // memory ran out for the small things too

    std::span<const uint8_t> bytes() const
    {
        return compressed ? block.span() : raw.span();
    }
};

// Reads the file of `entry` and keeps its LZO1X block when that is smaller
// than the file. A folder-only entry gives no bytes.
PackedFile pack_entry(const platform::Folder& root, const PackEntry& entry, bool follow, CompressionLevel level);

// What the files being compressed may hold at once (their bytes and their
// blocks), beyond the one largest file that is always let through.
inline constexpr uint64_t COMPRESSION_MEMORY_BUDGET = uint64_t(256) << 20;

class CompressionPipeline {
public:
    // `entries` and the folder `root` must outlive the pipeline. Starts as
    // many of `threads` (at most one per entry) as the system allows; with
    // none, take() does the work itself. The result is the same.
    CompressionPipeline(const platform::Folder& root, std::span<const PackEntry> entries, bool follow, CompressionLevel level,
                        unsigned threads, uint64_t memory_budget = COMPRESSION_MEMORY_BUDGET);
    // Stops the workers (files not yet taken are dropped) and joins them.
    ~CompressionPipeline();
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    // The file of entries[index], waiting for it if need be. Call it for
    // index 0, 1, 2, ... in turn.
    PackedFile take(size_t index);

    unsigned threads_wanted() const { return workers_.wanted(); }
    unsigned threads_started() const { return workers_.started(); }
    // The error of the first thread that could not be started, or 0.
    int start_error() const { return workers_.start_error(); }

private:
    // Small files are claimed in runs, so that the lock is taken once per
    // run, not once per file.
    static constexpr size_t BATCH_FILES = 64;
    // The entries one worker took up; of fixed size, as it is filled under
    // the lock, where running out of memory must not be possible.
    struct Claimed {
        size_t count = 0;
        std::array<size_t, BATCH_FILES> entries;
    };
    struct Slot {
        PackedFile file;
        bool claimed = false;
        bool ready = false;
    };
    void work();
    // Claims the entries a worker takes up next into `batch`: the file due
    // next alone, or a run of small files from the schedule that fits the
    // budget. Leaves `batch` empty when the worker must wait, and sets
    // `done` when nothing is left to take.
    void claim(Claimed& batch, bool& done);
    // pack_entry for entries_[index], out of memory included.
    PackedFile pack(size_t index) const;
    static uint64_t cost(const PackEntry& entry);

    const platform::Folder& root_;
    const std::span<const PackEntry> entries_;
    const bool follow_;
    const CompressionLevel level_;
    const uint64_t budget_;

    std::mutex mutex_;
    std::condition_variable may_start_;
    std::condition_variable finished_;
    std::vector<Slot> slots_;
    std::vector<size_t> schedule_;  // entries in the order they are started
    size_t scheduled_ = 0;          // schedule_[scheduled_] is the next to start
    size_t next_take_ = 0;          // the next entry the writer takes
    uint64_t in_flight_ = 0;
    bool stopping_ = false;
    // Last, so that its threads are joined before anything they use goes.
    WorkerPool workers_;
};

}  // namespace db0

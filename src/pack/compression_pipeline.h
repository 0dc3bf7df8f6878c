// Files read and compressed on several threads, handed out in order.
//
// One file is one LZO1X block, compressed whole by one thread: the block is
// one stream over the whole file, whose every instruction depends on what
// came before it, so no part of it can be made apart from the rest and come
// out the same. What is shared out is the files. Which one a worker takes
// up next, and how far the workers run ahead of the writer, is the
// schedule's (compression_schedule.h): in the order the writer needs them,
// large files ahead of their turn, within a memory budget that only the
// file due next or one very large file may pass, so that memory stays
// below the budget plus the largest file's cost however large the tree.
// The result does not depend on the number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "lzo1x/lzo1x.h"
#include "common/heap_buffer.h"
#include "common/worker_pool.h"
#include "pack/compression_schedule.h"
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

// What the files taken up may hold at once, beyond the one file let past
// it (compression_schedule.h).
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

    // What the run has shown so far, for benchmarks and tests.
    struct Figures {
        // The most the files taken up held at once (compression_schedule.h).
        uint64_t peak_memory = 0;
        // How long the workers, all told, waited before taking up a file
        // (for memory, and so for the writer), and how long take() waited
        // for the file it asked for.
        std::chrono::nanoseconds workers_waited{0};
        std::chrono::nanoseconds writer_waited{0};
    };
    Figures figures();

private:
    struct Slot {
        PackedFile file;
        bool ready = false;
    };
    void work();
    // pack_entry for entries_[index], out of memory included.
    PackedFile pack(size_t index) const;

    const platform::Folder& root_;
    const std::span<const PackEntry> entries_;
    const bool follow_;
    const CompressionLevel level_;

    std::mutex mutex_;
    std::condition_variable may_start_;
    std::condition_variable finished_;
    std::vector<Slot> slots_;
    CompressionSchedule schedule_;
    Figures figures_;
    bool stopping_ = false;
    // Last, so that its threads are joined before anything they use goes.
    WorkerPool workers_;
};

}  // namespace db0

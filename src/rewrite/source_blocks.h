// The stored bytes of new records whose contents come from layers: files
// of folders (through FreshBlocks, one folder's run at a time) and records
// of other archives, in the storage each new record keeps or gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layers/content_compare.h"
#include "rewrite/fresh_blocks.h"

namespace db0 {

struct SourceItem {
    // A file below a folder, or a record of an archive; neither: an empty
    // block (a record of a folder).
    ContentRef content;
    BlockWant want = BlockWant::raw;
    std::string shown;  // how reports name it
};

// The bytes the file of `item` holds (an LZO1X record's as its record
// says; an empty block's none), and the progress of writing the blocks of
// `items`: their count and those bytes.
uint64_t file_bytes(const SourceItem& item);
PackProgress progress_of(std::span<const SourceItem> items);

// A record of another archive keeps what it stores where its new record
// may: a stored record its bytes, an LZO1X one its block (copied, not made
// again), for a record added (`smaller`) or one that stays LZO1X; it is
// expanded where the new record must be stored, and compressed where an
// LZO1X record takes a stored one's bytes.
class SourceBlocks {
public:
    // Items of one folder should come one after another: each run of
    // them is compressed ahead of the writer as one tree (FreshBlocks).
    SourceBlocks(std::vector<SourceItem> items, CompressionLevel level, unsigned threads);
    ~SourceBlocks();
    SourceBlocks(const SourceBlocks&) = delete;
    SourceBlocks& operator=(const SourceBlocks&) = delete;

    size_t size() const { return items_.size(); }
    const SourceItem& item(size_t i) const { return items_[i]; }

    // Hands the stored bytes of items[i] to `sink`, as FreshBlocks::next
    // does (call for i = 0, 1, 2, ... in turn).
    int next(size_t i, const FreshBlocks::Sink& sink, FreshBlock& out, EntryFailure& failure);

private:
    int from_record(const SourceItem& item, const FreshBlocks::Sink& sink, FreshBlock& out, EntryFailure& failure);
    void start_run(size_t i);

    std::vector<SourceItem> items_;
    CompressionLevel level_;
    unsigned threads_;
    // The run of one folder's files that `fresh_` makes: [run_start_, run_end_).
    size_t run_start_ = 0, run_end_ = 0;
    std::vector<PackEntry> run_entries_;
    std::unique_ptr<FreshBlocks> fresh_;
    HeapBuffer input_, output_;
};

}  // namespace db0

// The stored bytes of the records a rewrite makes anew, in the storage
// each record keeps or gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lzo1x/lzo1x.h"
#include "pack/compression_pipeline.h"
#include "pack/entry_reader.h"
#include "platform/platform.h"

namespace db0 {

enum class BlockWant {
    raw,         // a stored record stays stored; a file added with --level store
    lzo1x_kept,  // an LZO1X record stays LZO1X, whatever the new block's size
    smaller,     // an added file: LZO1X where that is smaller, else raw
};

struct StorageDecision {
    bool use_block = false;         // store the LZO1X block, not the file
    std::string warning;            // empty, or why the storage is not the usual one
};

// The storage of a new block of `block_size` bytes for a file of
// `file_size` (keeps_lzo1x_block), and the warning when it is not the
// usual one.
StorageDecision decide_storage(BlockWant want, uint64_t file_size, uint64_t block_size);

struct FreshItem {
    size_t entry;  // into the entries the blocks are made from
    BlockWant want;
};

// The progress of writing the blocks of `items`: their count and their
// files' bytes.
PackProgress progress_of(std::span<const FreshItem> items, std::span<const PackEntry> entries);

struct FreshBlock {
    uint64_t file_size = 0;  // what its record's extraction writes
    uint64_t stored_size = 0;
    bool compressed = false;  // an LZO1X block (the sizes differ)
    std::string warning;      // see StorageDecision
};

// Makes the blocks of `items` in their order: raw files are copied in
// pieces, the others compressed on `threads` threads ahead of the writer
// (compression_pipeline.h), one file whole at a time each.
class FreshBlocks {
public:
    // `root` and `entries` must outlive the object.
    FreshBlocks(const platform::Folder& root, std::span<const PackEntry> entries, std::vector<FreshItem> items,
                CompressionLevel level, bool follow, unsigned threads);
    ~FreshBlocks();
    FreshBlocks(const FreshBlocks&) = delete;
    FreshBlocks& operator=(const FreshBlocks&) = delete;

    size_t size() const { return items_.size(); }

    // Hands the stored bytes of items[i] to `sink` in one or more pieces; a
    // sink returns 0 or an error that ends the block. Call for i = 0, 1, 2,
    // ... in turn. Returns 0, or the sink's error; or -1 with `failure` set
    // when the file could not be read or compressed.
    using Sink = std::function<int(std::span<const uint8_t>)>;
    int next(size_t i, const Sink& sink, FreshBlock& out, EntryFailure& failure);

private:
    int copy_raw(const PackEntry& e, const Sink& sink, EntryFailure& failure);

    const platform::Folder& root_;
    std::span<const PackEntry> entries_;
    std::vector<FreshItem> items_;
    CompressionLevel level_;
    bool follow_;
    std::vector<PackEntry> compressed_entries_;  // of the items not raw, in order
    std::vector<size_t> compressed_index_;       // item -> its place there
    std::unique_ptr<CompressionPipeline> pipeline_;
    HeapBuffer piece_;
};

}  // namespace db0

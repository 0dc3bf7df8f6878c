/*
 * Produces the stored bytes of new records, one item per call of next(). The constructor sends the
 * items that may be compressed to a pipeline and notes each one's place there, while raw items
 * bypass it and are read piece by piece when their turn comes. For compressed items,
 * decide_storage() then picks between the block and the file's own bytes.
 */
#include "rewrite/fresh_blocks.h"

#include <algorithm>

#include "format/record_contents.h"
#include "lzo1x/lzo1x.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

constexpr size_t PIECE = 1 << 20;
// How far compression may run ahead of the writer.

}  // namespace

StorageDecision decide_storage(BlockWant want, uint64_t file_size, uint64_t block_size)
{
    switch (want) {
    case BlockWant::raw:
        return {};
    case BlockWant::smaller:
        return {keeps_lzo1x_block(block_size, file_size), {}};
    // For a file of 100 bytes, a block of 90 is used silently and one of 110 with a warning. One
    // of exactly 100 is given up for the raw file, since equal sizes mark a stored record.
    case BlockWant::lzo1x_kept:
        if (keeps_lzo1x_block(block_size, file_size))
            return {true, {}};
        if (!keeps_lzo1x_block(block_size, file_size, true))
            return {false, "the new LZO1X block would be exactly as long as the file (" + bytes_count(file_size) +
                               "), which reads as stored; stored raw"};
        return {true, "the new LZO1X block (" + bytes_count(block_size) + ") is not smaller than the file (" +
                          bytes_count(file_size) + "); kept as LZO1X, as the record was"};
    }
    return {};
}

PackProgress progress_of(std::span<const FreshItem> items, std::span<const PackEntry> entries)
{
    PackProgress p;
    p.files_total = items.size();
    for (const FreshItem& item : items)
        p.bytes_total += entries[item.entry].size;
    return p;
}

FreshBlocks::FreshBlocks(const platform::Folder& root, std::span<const PackEntry> entries,
                         std::vector<FreshItem> items, CompressionLevel level, bool follow, unsigned threads)
    : root_(root), entries_(entries), items_(std::move(items)), level_(level), follow_(follow),
      compressed_index_(items_.size(), SIZE_MAX)
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].want != BlockWant::raw) {
            // The index is taken before the push, so wants of raw, smaller, raw, lzo1x_kept give
            // SIZE_MAX, 0, SIZE_MAX, 1.
            compressed_index_[i] = compressed_entries_.size();
            compressed_entries_.push_back(entries_[items_[i].entry]);
        }
    // With raw items only, pipeline_ stays null; next() returns through copy_raw() before it would
    // use it.
    if (!compressed_entries_.empty())
        pipeline_ = std::make_unique<CompressionPipeline>(root_, compressed_entries_, follow_, level_,
                                                          threads != 0 ? threads : platform::usable_cores());
}

FreshBlocks::~FreshBlocks() = default;

int FreshBlocks::copy_raw(const PackEntry& e, const Sink& sink, EntryFailure& failure)
{
    if (e.folder_only || e.size == 0)
        return 0;
    // Allocated for the first raw file that has bytes, then reused for the later ones.
    if (piece_.size() == 0)
        piece_ = HeapBuffer::allocate(PIECE);
    if (piece_.failed()) {
        failure = {"reading the file", cannot_allocate(PIECE)};
        return -1;
    }
    const platform::File file = open_entry(root_, e, follow_, failure);
    if (!file.valid())
        return -1;
    // A file of 2.5 MiB reaches the sink as 1, 1 and 0.5 MiB. When a later piece fails, the sink
    // has already taken the earlier ones.
    for (uint64_t at = 0; at < e.size;) {
        const size_t n = size_t(std::min<uint64_t>(PIECE, e.size - at));
        if (!read_entry_bytes(file, at, piece_.data(), n, failure))
            return -1;
        if (const int err = sink({piece_.data(), n}); err != 0)
            return err;
        at += n;
    }
    return 0;
}

int FreshBlocks::next(size_t i, const Sink& sink, FreshBlock& out, EntryFailure& failure)
{
    const FreshItem& item = items_[i];
    const PackEntry& e = entries_[item.entry];
    out = {};
    out.file_size = e.size;
    out.stored_size = e.size;
    if (item.want == BlockWant::raw)
        return copy_raw(e, sink, failure);

    PackedFile f = pipeline_->take(compressed_index_[i]);
    if (!f.failure.what.empty()) {
        failure = f.failure;
        return -1;
    }
    if (item.want == BlockWant::lzo1x_kept && !f.compressed && !e.folder_only) {
        // The pipeline keeps a block only when it is smaller; this record
        // wants one all the same.
        f.block = lzo1x_compress_block(f.raw.span(), level_);
        if (f.block.failed()) {
            failure = {"compressing the file", cannot_allocate(lzo1x_worst_case(e.size))};
            return -1;
        }
    }
    // Without a block the file's size stands in for the block's, so an added file that did not
    // shrink is stored raw.
    const StorageDecision d = decide_storage(item.want, e.size, f.compressed || item.want == BlockWant::lzo1x_kept
                                                                   ? f.block.size()
                                                                   : e.size);
    out.warning = d.warning;
    if (d.use_block) {
        out.compressed = true;
        out.stored_size = f.block.size();
        return sink(f.block.span());
    }
    // An empty file succeeds without a call of the sink.
    return f.raw.size() == 0 ? 0 : sink(f.raw.span());
}

}  // namespace db0

#include "rewrite/source_blocks.h"

#include <algorithm>

#include "format/record_contents.h"
#include "lzo1x/lzo1x.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

constexpr size_t PIECE = 1 << 20;

}  // namespace

uint64_t file_bytes(const SourceItem& item)
{
    return item.content.is_record() || item.content.entry != nullptr ? item.content.size_bound() : 0;
}

PackProgress progress_of(std::span<const SourceItem> items)
{
    PackProgress p;
    p.files_total = items.size();
    for (const SourceItem& item : items)
        p.bytes_total += file_bytes(item);
    return p;
}

SourceBlocks::SourceBlocks(std::vector<SourceItem> items, CompressionLevel level, unsigned threads)
    : items_(std::move(items)), level_(level), threads_(threads)
{
}

SourceBlocks::~SourceBlocks() = default;

void SourceBlocks::start_run(size_t i)
{
    fresh_.reset();
    run_entries_.clear();
    const platform::Folder* root = items_[i].content.root;
    std::vector<FreshItem> run;
    for (run_start_ = run_end_ = i;
         run_end_ < items_.size() && items_[run_end_].content.root == root && items_[run_end_].content.entry != nullptr;
         ++run_end_) {
        run.push_back({run_entries_.size(), items_[run_end_].want});
        run_entries_.push_back(*items_[run_end_].content.entry);
    }
    fresh_ = std::make_unique<FreshBlocks>(*root, run_entries_, std::move(run), level_, false, threads_);
}

int SourceBlocks::next(size_t i, const FreshBlocks::Sink& sink, FreshBlock& out, EntryFailure& failure)
{
    const SourceItem& item = items_[i];
    if (item.content.entry != nullptr) {
        if (fresh_ == nullptr || i < run_start_ || i >= run_end_)
            start_run(i);
        return fresh_->next(i - run_start_, sink, out, failure);
    }
    out = {};
    if (!item.content.is_record())
        return 0;
    return from_record(item, sink, out, failure);
}

int SourceBlocks::from_record(const SourceItem& item, const FreshBlocks::Sink& sink, FreshBlock& out,
                              EntryFailure& failure)
{
    const DirectoryRecord& r = *item.content.record;
    const ArchiveStream& archive = *item.content.archive;
    const bool as_stored = r.is_stored() ? item.want != BlockWant::lzo1x_kept : item.want == BlockWant::raw;
    out.file_size = r.file_size;
    if (r.is_stored() == as_stored) {
        // What it stores, as it is: the bytes the archive lacks as zeros.
        out.stored_size = r.stored_size;
        out.compressed = !r.is_stored();
        if (input_.size() < PIECE)
            input_ = HeapBuffer::allocate(PIECE);
        if (input_.failed()) {
            failure = {"reading the record", cannot_allocate(PIECE)};
            return -1;
        }
        for (uint64_t at = 0; at < r.stored_size;) {
            const size_t n = size_t(std::min<uint64_t>(PIECE, r.stored_size - at));
            const ReadResult got = archive.read_at_zero_filled(r.data_offset + at, input_.data(), n);
            if (got.error != 0) {
                failure = {"reading the record", platform::error_text(got.error)};
                return -1;
            }
            if (const int err = sink({input_.data(), n}); err != 0)
                return err;
            at += n;
        }
        return 0;
    }
    // Its file, as extraction writes it.
    int64_t length = r.file_size;
    if (r.is_stored()) {
        output_ = HeapBuffer::allocate(r.file_size);
        if (output_.failed() || archive.read_at_zero_filled(r.data_offset, output_.data(), r.file_size).error != 0) {
            failure = {"reading the record", output_.failed() ? cannot_allocate(r.file_size) : "a read error"};
            return -1;
        }
    } else {
        std::string why;
        length = expand_record(archive, r, input_, output_, [&](std::string_view, std::string reason) {
            if (why.empty())
                why = std::move(reason);
        });
        if (length < 0) {
            failure = {"expanding the record", why};
            return -1;
        }
        out.file_size = uint64_t(length);
    }
    const std::span<const uint8_t> file(output_.data(), size_t(length));
    if (as_stored) {
        out.stored_size = file.size();
        return file.empty() ? 0 : sink(file);
    }
    const HeapBuffer block = lzo1x_compress_block(file, level_);
    if (block.failed()) {
        failure = {"compressing the record", cannot_allocate(lzo1x_worst_case(file.size()))};
        return -1;
    }
    const StorageDecision d = decide_storage(item.want, file.size(), block.size());
    out.warning = d.warning;
    out.compressed = d.use_block;
    out.stored_size = d.use_block ? block.size() : file.size();
    const std::span<const uint8_t> bytes = d.use_block ? block.span() : file;
    return bytes.empty() ? 0 : sink(bytes);
}

}  // namespace db0

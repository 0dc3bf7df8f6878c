#include "pack/compression_pipeline.h"

#include <algorithm>

namespace db0 {

PackedFile pack_entry(const platform::Folder& root, const PackEntry& entry, bool follow, LzoLevel level)
{
    PackedFile f;
    if (entry.folder_only)
        return f;
    const platform::File file = open_entry(root, entry, follow, f.failure);
    if (!file.valid())
        return f;
    f.raw = HeapBuffer::allocate(size_t(entry.size));
    if (f.raw.failed()) {
        f.failure = {"reading the file", "cannot allocate " + std::to_string(entry.size) + " bytes"};
        return f;
    }
    if (!read_entry_bytes(file, 0, f.raw.data(), f.raw.size(), f.failure) || entry.size == 0)
        return f;
    f.block = lzo1x_compress_block(f.raw.span(), level);
    if (f.block.failed()) {
        // Not enough memory to compress: store the file as it is.
        f.block = HeapBuffer();
        return f;
    }
    // Equal sizes would read as stored, so the block must be smaller.
    if (f.block.size() < entry.size) {
        f.compressed = true;
        f.raw = HeapBuffer();
    } else {
        f.block = HeapBuffer();
    }
    return f;
}

namespace {

// Files at least this large are started first, largest first.
constexpr uint64_t LONG_JOB_BYTES = 1 << 20;
// Small files are claimed in runs, so that the lock is taken once per run,
// not once per file.
constexpr size_t BATCH_FILES = 64;
constexpr uint64_t BATCH_BYTES = 1 << 20;

std::vector<size_t> start_order(std::span<const PackEntry> entries)
{
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](size_t i) { return entries[i].size >= LONG_JOB_BYTES; });
    const auto long_end = std::find_if(order.begin(), order.end(),
                                       [&](size_t i) { return entries[i].size < LONG_JOB_BYTES; });
    std::stable_sort(order.begin(), long_end, [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });
    return order;
}

}  // namespace

uint64_t CompressionPipeline::cost(const PackEntry& entry)
{
    // The file, and the block at its worst-case size, are held at once.
    return entry.size * 2 + entry.size / 16 + 64;
}

CompressionPipeline::CompressionPipeline(const platform::Folder& root, std::span<const PackEntry> entries, bool follow,
                                         LzoLevel level, unsigned threads, uint64_t memory_budget)
    : root_(root), entries_(entries), follow_(follow), level_(level), budget_(memory_budget),
      slots_(entries.size()), schedule_(start_order(entries))
{
    if (threads == 0)
        threads = 1;
    if (threads > entries.size())
        threads = unsigned(entries.size());
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

CompressionPipeline::~CompressionPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    may_start_.notify_all();
    for (auto& w : workers_)
        w.join();
}

void CompressionPipeline::claim(std::vector<size_t>& batch, bool& done)
{
    batch.clear();
    const auto take_up = [&](size_t i) {
        slots_[i].claimed = true;
        in_flight_ += cost(entries_[i]);
        batch.push_back(i);
    };
    // The file due next goes ahead whatever the budget, so the writer
    // never waits on files that came after it.
    if (next_take_ < entries_.size() && !slots_[next_take_].claimed) {
        take_up(next_take_);
        return;
    }
    uint64_t batch_bytes = 0;
    while (scheduled_ < schedule_.size() && batch.size() < BATCH_FILES && batch_bytes < BATCH_BYTES) {
        const size_t i = schedule_[scheduled_];
        if (slots_[i].claimed) {
            ++scheduled_;
            continue;
        }
        if (in_flight_ + cost(entries_[i]) > budget_)
            break;
        take_up(i);
        ++scheduled_;
        batch_bytes += entries_[i].size;
    }
    done = batch.empty() && scheduled_ == schedule_.size();
}

void CompressionPipeline::work()
{
    std::vector<size_t> batch;
    std::vector<PackedFile> files;
    std::unique_lock lock(mutex_);
    for (;;) {
        bool done = false;
        may_start_.wait(lock, [&] {
            if (!stopping_)
                claim(batch, done);
            return stopping_ || done || !batch.empty();
        });
        if (stopping_ || done)
            return;
        // Wake threads one at a time, each passing it on if it can start
        // too: waking them all for every file costs more than small files
        // take to compress.
        may_start_.notify_one();
        lock.unlock();
        files.clear();
        for (const size_t i : batch)
            files.push_back(pack_entry(root_, entries_[i], follow_, level_));
        lock.lock();
        for (size_t k = 0; k < batch.size(); ++k) {
            slots_[batch[k]].file = std::move(files[k]);
            slots_[batch[k]].ready = true;
            if (batch[k] == next_take_)
                finished_.notify_one();
        }
    }
}

PackedFile CompressionPipeline::take(size_t index)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return slots_[index].ready; });
    PackedFile f = std::move(slots_[index].file);
    in_flight_ -= cost(entries_[index]);
    next_take_ = index + 1;
    lock.unlock();
    may_start_.notify_one();
    return f;
}

}  // namespace db0

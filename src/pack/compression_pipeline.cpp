#include "pack/compression_pipeline.h"

#include <algorithm>
#include <new>

#include "textout/diagnostics.h"

namespace db0 {

PackedFile pack_entry(const platform::Folder& root, const PackEntry& entry, bool follow, CompressionLevel level)
{
    PackedFile f;
    if (entry.folder_only)
        return f;
    const platform::File file = open_entry(root, entry, follow, f.failure);
    if (!file.valid())
        return f;
    f.raw = HeapBuffer::allocate(size_t(entry.size));
    if (f.raw.failed()) {
        f.failure = {"reading the file", cannot_allocate(entry.size)};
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
    if (keeps_lzo1x_block(f.block.size(), entry.size)) {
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
// The bytes of small files claimed in one run.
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

// At least one, and no more than there are files.
unsigned thread_count(unsigned threads, size_t files)
{
    return unsigned(std::min<size_t>(std::max(threads, 1u), files));
}

}  // namespace

uint64_t CompressionPipeline::cost(const PackEntry& entry)
{
    // The file, and the block at its worst-case size, are held at once.
    return entry.size * 2 + entry.size / 16 + 64;
}

CompressionPipeline::CompressionPipeline(const platform::Folder& root, std::span<const PackEntry> entries, bool follow,
                                         CompressionLevel level, unsigned threads, uint64_t memory_budget)
    : root_(root), entries_(entries), follow_(follow), level_(level), budget_(memory_budget),
      slots_(entries.size()), schedule_(start_order(entries)),
      workers_(thread_count(threads, entries.size()), [this] { return [this] { work(); }; })
{
}

CompressionPipeline::~CompressionPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    may_start_.notify_all();
}

void CompressionPipeline::claim(Claimed& batch, bool& done)
{
    batch.count = 0;
    const auto take_up = [&](size_t i) {
        slots_[i].claimed = true;
        in_flight_ += cost(entries_[i]);
        batch.entries[batch.count++] = i;
    };
    // The file due next goes ahead whatever the budget, so the writer
    // never waits on files that came after it.
    if (next_take_ < entries_.size() && !slots_[next_take_].claimed) {
        take_up(next_take_);
        return;
    }
    uint64_t batch_bytes = 0;
    while (scheduled_ < schedule_.size() && batch.count < BATCH_FILES && batch_bytes < BATCH_BYTES) {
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
    done = batch.count == 0 && scheduled_ == schedule_.size();
}

PackedFile CompressionPipeline::pack(size_t index) const
{
    try {
        return pack_entry(root_, entries_[index], follow_, level_);
    } catch (const std::bad_alloc&) {
        PackedFile f;
        f.out_of_memory = true;
        return f;
    }
}

void CompressionPipeline::work()
{
    Claimed batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        bool done = false;
        may_start_.wait(lock, [&] {
            if (!stopping_)
                claim(batch, done);
            return stopping_ || done || batch.count != 0;
        });
        if (stopping_ || done)
            return;
        // Wake threads one at a time, each passing it on if it can start
        // too: waking them all for every file costs more than small files
        // take to compress.
        may_start_.notify_one();
        lock.unlock();
        // A claimed slot's file is this worker's alone until it is marked
        // ready under the lock, so it is filled without the lock.
        for (size_t k = 0; k < batch.count; ++k)
            slots_[batch.entries[k]].file = pack(batch.entries[k]);
        lock.lock();
        for (size_t k = 0; k < batch.count; ++k) {
            const size_t i = batch.entries[k];
            slots_[i].ready = true;
            if (i == next_take_)
                finished_.notify_one();
        }
    }
}

PackedFile CompressionPipeline::take(size_t index)
{
    if (workers_.caller_works_alone())
        return pack(index);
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

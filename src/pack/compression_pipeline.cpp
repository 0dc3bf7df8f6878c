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

// At least one, and no more than there are files.
unsigned thread_count(unsigned threads, size_t files)
{
    return unsigned(std::min<size_t>(std::max(threads, 1u), files));
}

std::vector<uint64_t> sizes_of(std::span<const PackEntry> entries)
{
    std::vector<uint64_t> sizes(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        sizes[i] = entries[i].size;
    return sizes;
}

}  // namespace

CompressionPipeline::CompressionPipeline(const platform::Folder& root, std::span<const PackEntry> entries, bool follow,
                                         CompressionLevel level, unsigned threads, uint64_t memory_budget)
    : root_(root), entries_(entries), follow_(follow), level_(level), slots_(entries.size()),
      schedule_(sizes_of(entries), thread_count(threads, entries.size()), memory_budget),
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

CompressionPipeline::Figures CompressionPipeline::figures()
{
    std::lock_guard lock(mutex_);
    figures_.peak_memory = schedule_.peak();
    return figures_;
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
    CompressionSchedule::Batch batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [&] {
            if (!stopping_)
                schedule_.claim(batch);
            return stopping_ || schedule_.all_claimed() || batch.count != 0;
        };
        if (!ready()) {
            const auto since = std::chrono::steady_clock::now();
            may_start_.wait(lock, ready);
            if (batch.count != 0)
                figures_.workers_waited += std::chrono::steady_clock::now() - since;
        }
        if (stopping_ || batch.count == 0)
            return;
        // Wake threads one at a time, each passing it on if it can start
        // too: waking them all for every file costs more than small files
        // take to compress.
        may_start_.notify_one();
        lock.unlock();
        // A claimed slot's file is this worker's alone until it is marked
        // ready under the lock, so it is filled without the lock.
        for (size_t k = 0; k < batch.count; ++k)
            slots_[batch.files[k]].file = pack(batch.files[k]);
        lock.lock();
        for (size_t k = 0; k < batch.count; ++k) {
            const size_t i = batch.files[k];
            Slot& slot = slots_[i];
            slot.ready = true;
            schedule_.made(i, slot.file.raw.size() + slot.file.block.size());
            if (i == schedule_.due())
                finished_.notify_one();
        }
    }
}

PackedFile CompressionPipeline::take(size_t index)
{
    if (workers_.caller_works_alone())
        return pack(index);
    std::unique_lock lock(mutex_);
    if (!slots_[index].ready) {
        const auto since = std::chrono::steady_clock::now();
        finished_.wait(lock, [&] { return slots_[index].ready; });
        figures_.writer_waited += std::chrono::steady_clock::now() - since;
    }
    PackedFile f = std::move(slots_[index].file);
    schedule_.taken(index);
    lock.unlock();
    // Memory was freed, and another file is due.
    may_start_.notify_one();
    return f;
}

}  // namespace db0

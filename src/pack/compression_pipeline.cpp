#include "pack/compression_pipeline.h"

#include <new>

namespace db0 {

PackedFile pack_entry(int root, const PackEntry& entry, bool follow, LzoLevel level)
{
    PackedFile f;
    if (entry.folder_only)
        return f;
    const UniqueFd fd = open_entry(root, entry, follow, f.failure);
    if (!fd.valid())
        return f;
    f.raw = HeapBuffer::allocate(size_t(entry.size));
    if (f.raw.failed()) {
        f.failure = {"reading the file", "cannot allocate " + std::to_string(entry.size) + " bytes"};
        return f;
    }
    if (!read_entry_bytes(fd.get(), f.raw.data(), f.raw.size(), f.failure) || entry.size == 0)
        return f;
    try {
        f.block = lzo1x_compress(f.raw.span(), level);
    } catch (const std::bad_alloc&) {
        // Not enough memory to compress: store the file as it is.
        f.block.clear();
        return f;
    }
    // Equal sizes would read as stored, so the block must be smaller.
    if (f.block.size() < entry.size) {
        f.compressed = true;
        f.raw = HeapBuffer();
    } else {
        f.block = {};
    }
    return f;
}

uint64_t CompressionPipeline::cost(const PackEntry& entry)
{
    // The file, and the block at its worst-case size, are held at once.
    return entry.size * 2 + entry.size / 16 + 64;
}

CompressionPipeline::CompressionPipeline(int root, std::span<const PackEntry> entries, bool follow,
                                         LzoLevel level, unsigned threads, uint64_t memory_budget)
    : root_(root), entries_(entries), follow_(follow), level_(level), budget_(memory_budget),
      slots_(entries.size())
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

void CompressionPipeline::work()
{
    std::unique_lock lock(mutex_);
    while (!stopping_ && next_job_ < entries_.size()) {
        const size_t i = next_job_++;
        const uint64_t c = cost(entries_[i]);
        // The file due next always goes ahead, so the writer never waits
        // on a budget that the files ahead of it use up.
        may_start_.wait(lock, [&] { return stopping_ || i == next_take_ || in_flight_ + c <= budget_; });
        if (stopping_)
            return;
        in_flight_ += c;
        lock.unlock();
        PackedFile f = pack_entry(root_, entries_[i], follow_, level_);
        lock.lock();
        slots_[i].file = std::move(f);
        slots_[i].ready = true;
        finished_.notify_all();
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
    may_start_.notify_all();
    return f;
}

}  // namespace db0

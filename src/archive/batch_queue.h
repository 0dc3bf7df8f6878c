// The batches of a run on several threads that wait for a worker, and what
// to read ahead for them.
//
// Workers take the waiting batches lowest archive offset first, whatever
// order the coordinator made them in (directory order). That changes
// nothing that is seen: every waiting batch has had its progress lines
// already, problems are reported per batch in directory order, and the
// records of a run on several threads touch no path another one touches
// (archive/extraction_plan.h). It lets the archive be read front to back.
//
// Workers that each read their own batch defeat the kernel's own read-ahead,
// which follows one reader's position in a file; on a cold archive each of
// them would wait for every read. So the bytes of the batches next in line
// are hinted to the kernel (ArchiveStream::read_ahead) before a worker gets
// to them, in the order they will be taken, with at most a budget of bytes
// hinted for batches that still wait. A batch taken before its turn to be
// hinted is hinted when it is taken, as its worker is about to read it.
//
// The queue holds no lock and makes no call: the pool that owns it calls it
// under its own lock and passes the hints it returns on to the kernel after
// unlocking.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <vector>

#include "archive/archive_format.h"

namespace db0 {

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// The archive bytes that extracting `records` reads (their stored bytes),
// in record order, cut at `archive_size`, with neighbours that lie closer
// than `merge_gap` merged into one range. A record marked in `skip` (empty,
// or one flag per record) reads nothing.
std::vector<ByteRange> stored_ranges(std::span<const DirectoryRecord> records, const std::vector<bool>& skip,
                                     uint64_t archive_size, uint64_t merge_gap);

// Waiting batches of type Item (moved in and out).
template <class Item>
class BatchQueue {
public:
    // `budget`: the most bytes hinted for batches that wait (one batch is
    // hinted whatever its size, up to this much of it).
    explicit BatchQueue(uint64_t budget) : budget_(budget) {}

    // Adds `item`, which reads `ranges`, behind the waiting batches of lower
    // or equal offset. Appends to `hints` the ranges to read ahead now.
    void push(Item item, std::vector<ByteRange> ranges, std::vector<ByteRange>& hints)
    {
        uint64_t offset = 0;
        if (!ranges.empty()) {
            offset = ranges.front().offset;
            for (const ByteRange& r : ranges)
                offset = std::min(offset, r.offset);
        }
        // Batches mostly come in offset order: the place is mostly the end.
        auto at = waiting_.end();
        while (at != waiting_.begin() && std::prev(at)->offset > offset)
            --at;
        waiting_.insert(at, Waiting{std::move(item), offset, std::move(ranges)});
        top_up(hints);
    }

    bool empty() const { return waiting_.empty(); }
    size_t size() const { return waiting_.size(); }

    // Takes the waiting batch of the lowest offset (empty() is false), and
    // appends to `hints` what to read ahead now.
    Item pop(std::vector<ByteRange>& hints)
    {
        Waiting w = std::move(waiting_.front());
        waiting_.pop_front();
        if (w.was_hinted)
            hinted_waiting_ -= w.hinted;
        else
            hint(w, hints);  // its worker reads it now: no longer waiting
        top_up(hints);
        return std::move(w.item);
    }

private:
    struct Waiting {
        Item item;
        uint64_t offset;  // of its lowest byte; 0 when it reads nothing
        std::vector<ByteRange> ranges;
        uint64_t hinted = 0;  // bytes hinted for it
        bool was_hinted = false;
    };

    void hint(Waiting& w, std::vector<ByteRange>& hints)
    {
        w.was_hinted = true;
        for (const ByteRange& r : w.ranges) {
            if (w.hinted == budget_)
                break;
            const uint64_t length = std::min(r.length, budget_ - w.hinted);
            hints.push_back({r.offset, length});
            w.hinted += length;
        }
    }

    void top_up(std::vector<ByteRange>& hints)
    {
        // In the order the batches will be taken; the first one that does
        // not fit waits for room, and so do the ones behind it.
        for (Waiting& w : waiting_) {
            if (w.was_hinted)
                continue;
            uint64_t bytes = 0;
            for (const ByteRange& r : w.ranges)
                bytes += r.length;
            if (hinted_waiting_ != 0 && hinted_waiting_ + std::min(bytes, budget_) > budget_)
                return;
            hint(w, hints);
            hinted_waiting_ += w.hinted;
        }
    }

    std::deque<Waiting> waiting_;
    uint64_t budget_;
    uint64_t hinted_waiting_ = 0;  // bytes hinted for the batches in waiting_
};

}  // namespace db0

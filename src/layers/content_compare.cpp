#include "layers/content_compare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "common/worker_pool.h"
#include "format/record_contents.h"
#include "lzo1x/lzo1x.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

constexpr size_t PIECE = 1 << 20;

// One side of a comparison, read from its start in pieces.
class Side {
public:
    // `block` and `expanded` are reused from one comparison to the next.
    Side(const ContentRef& ref, HeapBuffer& block, HeapBuffer& expanded)
        : ref_(ref), block_(block), expanded_(expanded)
    {
    }

    // Makes the bytes readable: opens the file, or expands the block.
    // False when they can't be (then the content counts as different, or
    // as failed when `failure` says so).
    bool open(EntryFailure& failure)
    {
        if (!ref_.is_record()) {
            file_ = open_entry(*ref_.root, *ref_.entry, ref_.follow, failure);
            length_ = ref_.entry->size;
            return file_.valid();
        }
        if (ref_.record->is_stored()) {
            length_ = ref_.record->file_size;
            return true;
        }
        const int64_t n = expand_record(*ref_.archive, *ref_.record, block_, expanded_,
                                        [](std::string_view, std::string) {});
        length_ = n < 0 ? 0 : uint64_t(n);
        return n >= 0;
    }

    uint64_t length() const { return length_; }

    // The `n` bytes at `at`, or nullptr when they can't be read (the
    // failure set for a file).
    const uint8_t* bytes(uint64_t at, size_t n, HeapBuffer& piece, EntryFailure& failure)
    {
        if (!ref_.is_record())
            return read_entry_bytes(file_, at, piece.data(), n, failure) ? piece.data() : nullptr;
        if (!ref_.record->is_stored())
            return expanded_.data() + at;
        const ReadResult r = ref_.archive->read_at_zero_filled(ref_.record->data_offset + at, piece.data(), n);
        return r.error == 0 ? piece.data() : nullptr;
    }

private:
    const ContentRef& ref_;
    platform::File file_;
    HeapBuffer& block_;
    HeapBuffer& expanded_;
    uint64_t length_ = 0;
};

// Two records stored alike: their stored bytes side by side. True when
// they are identical (and so are their files).
bool same_stored_bytes(const ContentRef& a, const ContentRef& b, HeapBuffer& pa, HeapBuffer& pb)
{
    const uint64_t size = a.record->stored_size;
    for (uint64_t at = 0; at < size;) {
        const size_t n = size_t(std::min<uint64_t>(PIECE, size - at));
        const ReadResult ra = a.archive->read_at_zero_filled(a.record->data_offset + at, pa.data(), n);
        const ReadResult rb = b.archive->read_at_zero_filled(b.record->data_offset + at, pb.data(), n);
        if (ra.error != 0 || rb.error != 0 || std::memcmp(pa.data(), pb.data(), n) != 0)
            return false;
        at += n;
    }
    return true;
}

bool stored_alike(const DirectoryRecord& a, const DirectoryRecord& b)
{
    return a.file_size == b.file_size && a.stored_size == b.stored_size;
}

struct Comparer {
    HeapBuffer first = HeapBuffer::allocate(PIECE);
    HeapBuffer second = HeapBuffer::allocate(PIECE);
    HeapBuffer blocks[2];
    HeapBuffer expanded[2];

    ContentVerdict compare(const ContentRef& a, const ContentRef& b)
    {
        ContentVerdict v;
        if (first.failed() || second.failed()) {
            v.failure = {"comparing the file", cannot_allocate(2 * PIECE)};
            v.failed_second = a.is_record();
            return v;
        }
        // Lengths that differ for certain, without a look.
        if ((a.exact_size() && b.exact_size() && a.size_bound() != b.size_bound()) ||
            (a.exact_size() && a.size_bound() > b.size_bound()) || (b.exact_size() && b.size_bound() > a.size_bound()))
            return v;
        if (a.is_record() && b.is_record() && stored_alike(*a.record, *b.record)) {
            if (same_stored_bytes(a, b, first, second)) {
                v.same = v.same_stored = true;
                return v;
            }
            if (a.record->is_stored())
                return v;
        }
        Side sa(a, blocks[0], expanded[0]), sb(b, blocks[1], expanded[1]);
        if (!sa.open(v.failure))
            return v;
        if (!sb.open(v.failure)) {
            v.failed_second = true;
            return v;
        }
        if (sa.length() != sb.length())
            return v;
        for (uint64_t at = 0; at < sa.length();) {
            const size_t n = size_t(std::min<uint64_t>(PIECE, sa.length() - at));
            const uint8_t* x = sa.bytes(at, n, first, v.failure);
            if (x == nullptr)
                return v;
            const uint8_t* y = sb.bytes(at, n, second, v.failure);
            if (y == nullptr) {
                v.failed_second = true;
                return v;
            }
            if (std::memcmp(x, y, n) != 0)
                return v;
            at += n;
        }
        v.same = true;
        return v;
    }
};

}  // namespace

std::vector<ContentVerdict> compare_contents(std::span<const std::pair<ContentRef, ContentRef>> pairs,
                                             unsigned threads)
{
    lzo1x_init();
    std::vector<ContentVerdict> verdicts(pairs.size());
    if (threads == 0)
        threads = platform::usable_cores();
    threads = unsigned(std::min<size_t>(threads, pairs.size()));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        Comparer c;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pairs.size();) {
            if (platform::interruption() != platform::Interruption::none)
                break;  // the rest stay "different": the caller stops before it writes
            try {
                verdicts[i] = c.compare(pairs[i].first, pairs[i].second);
            } catch (const std::bad_alloc&) {
                // The pair stays "different": its file is written anew,
                // which is never wrong, only slower.
            }
        }
    };
    {
        // The calling thread is one of the comparers, so with no other
        // started (a pid limit, a short address space) it compares all.
        const WorkerPool others(threads > 1 ? threads - 1 : 0, [&] { return work; });
        if (threads != 0)
            work();
    }
    return verdicts;
}

}  // namespace db0

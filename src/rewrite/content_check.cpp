#include "rewrite/content_check.h"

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

struct Checker {
    const ArchiveStream& archive;
    const platform::Folder& root;
    bool follow;
    HeapBuffer file_piece;
    HeapBuffer stored_piece;
    HeapBuffer block;
    HeapBuffer expanded;

    // Compares the file, from its start, with `expected`: `fill(offset, dst,
    // n)` gives the record's bytes at an offset; false ends the comparison
    // as different.
    template <typename Fill>
    bool same_as(const platform::File& file, uint64_t size, EntryFailure& failure, Fill&& fill)
    {
        for (uint64_t at = 0; at < size;) {
            const size_t n = size_t(std::min<uint64_t>(PIECE, size - at));
            if (!read_entry_bytes(file, at, file_piece.data(), n, failure))
                return false;
            const uint8_t* want = fill(at, n);
            if (want == nullptr || std::memcmp(file_piece.data(), want, n) != 0)
                return false;
            at += n;
        }
        return true;
    }

    ContentVerdict check(const DirectoryRecord& rec, const PackEntry& entry)
    {
        ContentVerdict v;
        if (file_piece.failed() || stored_piece.failed()) {
            v.failure = {"comparing the file", cannot_allocate(2 * PIECE)};
            return v;
        }
        // Extraction writes file_size bytes of a stored record, and at most
        // that many of a block: a longer file differs without a look.
        if (entry.size > rec.file_size || (rec.is_stored() && entry.size != rec.file_size))
            return v;
        const platform::File file = open_entry(root, entry, follow, v.failure);
        if (!file.valid())
            return v;
        if (rec.is_stored()) {
            v.same = same_as(file, entry.size, v.failure, [&](uint64_t at, size_t n) -> const uint8_t* {
                const ReadResult r = archive.read_at_zero_filled(rec.data_offset + at, stored_piece.data(), n);
                return r.error == 0 ? stored_piece.data() : nullptr;
            });
            return v;
        }
        const int64_t len = expand_record(archive, rec, block, expanded, [](std::string_view, std::string) {});
        if (len < 0 || uint64_t(len) != entry.size)
            return v;
        v.same = same_as(file, entry.size, v.failure,
                         [&](uint64_t at, size_t) -> const uint8_t* { return expanded.data() + at; });
        return v;
    }
};

}  // namespace

std::vector<ContentVerdict> check_contents(const ArchiveStream& archive, std::span<const DirectoryRecord> records,
                                           const platform::Folder& root, std::span<const PackEntry> entries,
                                           std::span<const ContentPair> pairs, bool follow, unsigned threads)
{
    lzo1x_init();
    std::vector<ContentVerdict> verdicts(pairs.size());
    if (threads == 0)
        threads = platform::usable_cores();
    threads = unsigned(std::min<size_t>(threads, pairs.size()));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        Checker c{archive, root, follow, HeapBuffer::allocate(PIECE), HeapBuffer::allocate(PIECE), {}, {}};
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pairs.size();) {
            if (platform::interruption() != platform::Interruption::none)
                break;  // the rest stay "different": the caller stops before it writes
            try {
                verdicts[i] = c.check(records[pairs[i].record], entries[pairs[i].entry]);
            } catch (const std::bad_alloc&) {
                // The pair stays "different": its file is packed anew,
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

// Expanded records shared by every reader of a mount, or of a library
// handle (libdb0), within a budget of bytes.
//
// The first read of an LZO1X record expands it, into memory or a spill
// file that the cache keeps for the reads after it: a small record whole,
// before the read is answered; a large one as a stream, whose entry is
// handed out as soon as its memory is had, the reads taking what the
// expansion has reached (mount/mounted_archive.cpp). Entries are
// reference-counted: a reader holds its entry for as long as it
// uses the bytes, and eviction only drops the cache's own hold, so it never
// frees a buffer that a read is using (the last holder frees it). Readers
// of a record that is being expanded wait for that expansion instead of
// starting their own; different records expand side by side, since the
// expansion runs outside the cache's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/heap_buffer.h"
#include "platform/platform.h"

namespace db0 {

struct RecordExpansion;  // mount/mounted_archive.cpp

// A record's contents as extraction writes them: `length` bytes, in memory
// or, for a record too large for the cache, in a spill file.
struct ExpandedRecord {
    HeapBuffer bytes;  // the mount's are page-aligned (mount/page_buffer.h)
    platform::File spill;
    uint64_t length = 0;
    bool failed = false;  // could not be expanded: reads fail
    // A record expanded as a stream into `bytes` or `spill`: how far it
    // has come, and in the end its length and whether it failed, which
    // `length` and `failed` then do not tell.
    std::shared_ptr<RecordExpansion> stream;
};

class RecordCache {
public:
    using Entry = std::shared_ptr<const ExpandedRecord>;
    // Asks for room for `bytes` in memory before an expansion allocates it:
    // least recently used entries are dropped until the bytes held (in use
    // or cached) and the bytes asked for fit the budget. Returns false when
    // `bytes` alone is over the budget (the caller spills it instead).
    using Reserve = std::function<bool(uint64_t bytes)>;
    using Expand = std::function<ExpandedRecord(const Reserve& reserve)>;

    // How many entries held in spill files the cache keeps, the least
    // recently used going first: each costs no memory, but a descriptor and
    // the file's disk space.
    static constexpr size_t SPILLED_KEPT = 64;

    explicit RecordCache(uint64_t budget_bytes) : budget_(budget_bytes) {}
    RecordCache(const RecordCache&) = delete;
    RecordCache& operator=(const RecordCache&) = delete;
    // Entries handed out must be released before the cache goes.
    ~RecordCache();

    // The expansion of record `key`: the cached one, the one under way (the
    // caller waits for it), or a new one that `expand` makes on the
    // calling thread. A failed expansion is handed to the readers that
    // waited for it and not kept, so a later read tries again. Entries held
    // in a spill file cost no memory and are kept up to SPILLED_KEPT.
    Entry get(uint32_t key, const Expand& expand);

    uint64_t budget() const { return budget_; }
    // Whether record `key` is cached or being expanded.
    bool holds(uint32_t key) const;

    struct Stats {
        uint64_t held_bytes = 0;     // every expansion alive, cached or in use
        uint64_t cached_bytes = 0;   // the ones the cache itself keeps
        size_t entries = 0;          // records the cache keeps
        size_t expansions = 0;       // calls of an Expand so far
    };
    Stats stats() const;

private:
    struct Slot;
    using SlotPtr = std::shared_ptr<Slot>;

    // Drops least recently used entries until held + `more` fits the
    // budget, or no more than `keep` entries are left. Called with the lock
    // held.
    void evict_for(uint64_t more, size_t keep = 0);

    const uint64_t budget_;
    mutable std::mutex lock_;
    std::condition_variable done_;
    std::unordered_map<uint32_t, SlotPtr> slots_;
    std::list<uint32_t> lru_;      // front: most recently used
    std::list<uint32_t> spilled_;  // the same, of the entries in spill files
    // Bytes of every expansion alive, plus reservations. An entry's last
    // holder takes its bytes off, with or without the lock.
    std::atomic<uint64_t> held_ = 0;
    uint64_t cached_ = 0;
    size_t expansions_ = 0;
};

}  // namespace db0

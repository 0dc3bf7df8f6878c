// The cache of expanded records: bounded bytes, least recently used first
// out, entries in use never freed under a reader, one expansion however
// many readers wait for it, and expansions of different records side by
// side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "access/record_cache.h"
#include "mount/page_buffer.h"

// A shortage of memory on demand: while it is set, every allocation of the
// thread that set it fails.
namespace {
thread_local bool allocations_fail = false;
}  // namespace

// None of these is inlined: inlined, the compiler takes a free() for a
// mismatch with the new-expression it sees, and a memory checker that
// stands in for the program's own operators must find them all, or it
// sees memory from one allocator given back to another.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (allocations_fail)
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
// The library asks for these too (std::stable_sort's buffer), and gives
// them back through the ones above.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocations_fail ? nullptr : std::malloc(size != 0 ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace db0 {
namespace {

// An expansion of `size` bytes of `fill`, which asks the cache for room
// first, as the mount's own expansion does.
RecordCache::Expand filled(size_t size, uint8_t fill, std::atomic<int>* calls = nullptr)
{
    return [=](const RecordCache::Reserve& reserve) {
        if (calls != nullptr)
            ++*calls;
        ExpandedRecord r;
        if (!reserve(size)) {
            r.failed = true;  // the mount spills instead; here it shows
            return r;
        }
        r.bytes = allocate_page_aligned(size);
        std::memset(r.bytes.data(), fill, size);
        r.length = size;
        return r;
    };
}

TEST(RecordCache, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed)
{
    RecordCache cache(100);
    std::atomic<int> calls = 0;
    cache.get(1, filled(40, 1, &calls));
    cache.get(2, filled(40, 2, &calls));
    cache.get(1, filled(40, 1, &calls));  // 1 is now the most recent
    cache.get(3, filled(40, 3, &calls));  // 2 must go
    EXPECT_EQ(calls, 3);
    RecordCache::Stats s = cache.stats();
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.held_bytes, 80u);
    EXPECT_EQ(s.cached_bytes, 80u);
    cache.get(1, filled(40, 1, &calls));
    cache.get(3, filled(40, 3, &calls));
    EXPECT_EQ(calls, 3) << "1 and 3 stay cached";
    cache.get(2, filled(40, 2, &calls));
    EXPECT_EQ(calls, 4) << "2 was dropped";
    EXPECT_LE(cache.stats().held_bytes, 100u);
}

TEST(RecordCache, ARecordLargerThanTheBudgetIsRefusedRoom)
{
    RecordCache cache(100);
    EXPECT_TRUE(cache.get(1, filled(101, 1))->failed);
    EXPECT_EQ(cache.stats().held_bytes, 0u);
    EXPECT_FALSE(cache.get(2, filled(100, 2))->failed);
}

TEST(RecordCache, EvictionNeverFreesAnEntryInUse)
{
    RecordCache cache(100);
    RecordCache::Entry held = cache.get(1, filled(60, 7));
    cache.get(2, filled(60, 8));  // drops 1 from the cache, not from the reader
    EXPECT_EQ(cache.stats().cached_bytes, 60u);
    EXPECT_EQ(cache.stats().held_bytes, 120u) << "the reader's entry is still alive";
    for (size_t i = 0; i < 60; ++i)
        ASSERT_EQ(held->bytes.data()[i], 7);  // AddressSanitizer checks these reads too
    std::atomic<int> calls = 0;
    cache.get(1, filled(60, 7, &calls));
    EXPECT_EQ(calls, 1) << "a dropped entry is expanded again";
    held.reset();
    EXPECT_LE(cache.stats().held_bytes, 100u);
}

TEST(RecordCache, SpilledEntriesCostNoMemoryAndStay)
{
    RecordCache cache(10);
    const auto spilled = [](const RecordCache::Reserve&) {
        ExpandedRecord r;
        r.length = 1000;  // in a file, not in memory
        return r;
    };
    cache.get(1, spilled);
    for (uint32_t k = 2; k < 10; ++k)
        cache.get(k, filled(10, 1));
    std::atomic<int> calls = 0;
    cache.get(1, [&](const RecordCache::Reserve& r) {
        ++calls;
        return spilled(r);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cache.stats().held_bytes, 10u);
}

TEST(RecordCache, AFailedExpansionIsNotKept)
{
    RecordCache cache(100);
    std::atomic<int> calls = 0;
    const auto failing = [&](const RecordCache::Reserve&) {
        ++calls;
        ExpandedRecord r;
        r.failed = true;
        return r;
    };
    EXPECT_TRUE(cache.get(1, failing)->failed);
    EXPECT_TRUE(cache.get(1, failing)->failed);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.stats().entries, 0u);
}

// Memory that runs out right after an expansion (a mount's reader then
// answers ENOMEM) must not leave the expansion under way for good: every
// later reader of the record would wait for it forever.
TEST(RecordCache, AShortageOfMemoryAfterAnExpansionLeavesNoReaderWaiting)
{
    // Left behind, not destroyed, should a reader stay stuck in it.
    auto* cache = new RecordCache(100);
    const auto then_starve = [](const RecordCache::Reserve& reserve) {
        ExpandedRecord r = filled(10, 3)(reserve);
        allocations_fail = true;
        return r;
    };
    bool threw = false;
    try {
        cache->get(1, then_starve);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    allocations_fail = false;
    EXPECT_FALSE(threw) << "the expansion done is lost";
    const auto answer = std::make_shared<std::promise<RecordCache::Entry>>();
    std::future<RecordCache::Entry> later = answer->get_future();
    std::thread reader([cache, answer] { answer->set_value(cache->get(1, filled(10, 3))); });
    if (later.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a later reader waits forever";
        reader.detach();  // with the cache, which it holds
        return;
    }
    reader.join();
    EXPECT_FALSE(later.get()->failed);
    delete cache;
}

TEST(RecordCache, ConcurrentReadersOfOneRecordWaitForOneExpansion)
{
    RecordCache cache(1 << 20);
    std::atomic<int> calls = 0;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    const auto slow = [&](const RecordCache::Reserve& reserve) {
        ++calls;
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
        l.unlock();
        return filled(1000, 5)(reserve);
    };
    constexpr int READERS = 8;
    std::vector<const ExpandedRecord*> seen(READERS);
    std::vector<std::thread> readers;
    for (int i = 0; i < READERS; ++i)
        readers.emplace_back([&, i] { seen[size_t(i)] = cache.get(42, slow).get(); });
    // Let every reader reach the cache before the expansion ends.
    while (cache.stats().expansions == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard g(m);
        release = true;
    }
    cv.notify_all();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(calls, 1);
    for (const ExpandedRecord* r : seen)
        EXPECT_EQ(r, seen[0]);
}

TEST(RecordCache, DifferentRecordsExpandSideBySide)
{
    RecordCache cache(1 << 20);
    // Each expansion waits until the other has begun: one after the other,
    // neither would ever see the other begin.
    std::mutex m;
    std::condition_variable cv;
    int begun = 0;
    bool both = true;
    const auto meeting = [&](const RecordCache::Reserve& reserve) {
        std::unique_lock l(m);
        ++begun;
        cv.notify_all();
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return begun == 2; }))
            both = false;
        l.unlock();
        return filled(10, 1)(reserve);
    };
    std::thread a([&] { cache.get(1, meeting); });
    std::thread b([&] { cache.get(2, meeting); });
    a.join();
    b.join();
    EXPECT_TRUE(both);
}

}  // namespace
}  // namespace db0

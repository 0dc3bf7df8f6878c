// The compression schedule, driven without threads: workers and a writer
// simulated step by step, in random orders and in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "pack/compression_schedule.h"

namespace db0 {
namespace {

constexpr uint64_t MIB = 1 << 20;

uint64_t largest_cost(const std::vector<uint64_t>& sizes)
{
    uint64_t most = 0;
    for (const uint64_t s : sizes)
        most = std::max(most, compression_cost(s));
    return most;
}

// Sizes of every kind the schedule tells apart against `budget`: tiny,
// fitting many times, up to a quarter and up to half of it in cost, and
// past it; or (`two_kinds`) only ones of up to a quarter of it in cost and
// ones as large as it (of one size, so that any one is the largest).
std::vector<uint64_t> random_sizes(std::mt19937_64& rng, uint64_t budget, bool two_kinds)
{
    const uint64_t b = std::max<uint64_t>(budget, 1000);
    const uint64_t bounds[] = {4096, b / 40, b / 9, b / 4, b * 3 / 2};
    std::vector<uint64_t> sizes(1 + rng() % 300);
    for (uint64_t& s : sizes) {
        const uint64_t kind = rng() % 100;
        if (two_kinds)
            s = kind < 92 ? rng() % (b / 9 + 1) : b;
        else
            s = rng() % (bounds[kind < 50 ? 0 : kind < 80 ? 1 : kind < 90 ? 2 : kind < 96 ? 3 : 4] + 1);
    }
    return sizes;
}

// Workers that claim, make their files one at a time and a writer that
// takes them in order, each step chosen at random among those possible;
// in every other round the writer is slow, and memory fills up.
TEST(CompressionSchedule, StaysWithinTheBudgetPlusTheLargestFileAndNeverStalls)
{
    std::mt19937_64 rng(17);
    const uint64_t budgets[] = {0, 64 << 10, 4 * MIB, 256 * MIB};
    for (int round = 0; round < 400; ++round) {
        const uint64_t budget = budgets[round % 4];
        const std::vector<uint64_t> sizes = random_sizes(rng, budget, round % 3 == 0);
        const bool slow_writer = round % 2 == 0;
        const unsigned threads = 1 + unsigned(rng() % 16);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(sizes.size()) + " files, " +
                     std::to_string(threads) + " threads, budget " + std::to_string(budget));
        CompressionSchedule schedule(sizes, threads, budget);
        const uint64_t bound = budget + largest_cost(sizes);
        std::vector<std::deque<size_t>> workers(threads);
        std::vector<int> claimed(sizes.size()), made(sizes.size());
        size_t taken = 0;
        while (taken < sizes.size()) {
            std::vector<int> steps;  // -1: the writer; k: worker k
            if (made[taken] && (!slow_writer || rng() % 8 == 0))
                steps.push_back(-1);
            for (unsigned k = 0; k < threads; ++k)
                if (!workers[k].empty() || !schedule.all_claimed())
                    steps.push_back(int(k));
            if (steps.empty() && made[taken])
                continue;  // the slow writer's turn comes
            ASSERT_FALSE(steps.empty()) << "stalled at file " << taken;
            const int step = steps[rng() % steps.size()];
            if (step < 0) {
                schedule.taken(taken++);
            } else if (auto& queue = workers[size_t(step)]; !queue.empty()) {
                const size_t f = queue.front();
                queue.pop_front();
                made[f] = 1;
                schedule.made(f, rng() % (sizes[f] + 1));
            } else {
                const bool due_free = !claimed[schedule.due()];
                CompressionSchedule::Batch batch;
                schedule.claim(batch);
                if (due_free) {
                    ASSERT_TRUE(batch.count != 0 && batch.files[0] == schedule.due()) << "the due file waits";
                }
                for (size_t i = 0; i < batch.count; ++i) {
                    ASSERT_EQ(claimed[batch.files[i]]++, 0) << "claimed twice: " << batch.files[i];
                    queue.push_back(batch.files[i]);
                }
            }
            ASSERT_LE(schedule.held(), bound);
        }
        EXPECT_EQ(schedule.held(), 0u);
        EXPECT_LE(schedule.peak(), bound);
    }
}

// The file due next fits beside a file past the budget: the others left it
// room. Here files that come after it in write order but go before it in
// the order (larger, so more urgent) would fill the budget to the brim.
TEST(CompressionSchedule, LeavesRoomForTheFileDueNextWhileOneIsPastTheBudget)
{
    const uint64_t budget = 1000000;
    std::vector<uint64_t> sizes = {1000, 20000};  // the first is taken, the second comes due
    for (int i = 0; i < 13; ++i)
        sizes.push_back(118000);  // each costs just under a quarter of the budget
    sizes.push_back(1000000);     // past it, taken up first
    CompressionSchedule schedule(sizes, 16, budget);
    const uint64_t bound = budget + compression_cost(1000000);
    CompressionSchedule::Batch first, past, run, none;
    schedule.claim(first);
    schedule.claim(past);
    ASSERT_EQ(past.count, 1u);
    EXPECT_EQ(past.files[0], sizes.size() - 1);
    schedule.claim(run);
    schedule.claim(none);
    EXPECT_EQ(none.count, 0u);
    schedule.made(0, 1000);
    schedule.taken(0);
    CompressionSchedule::Batch due;
    schedule.claim(due);
    ASSERT_EQ(due.count, 1u);
    EXPECT_EQ(due.files[0], 1u);
    EXPECT_LE(schedule.held(), bound);
}

// Simulated time: a file takes its size in time units on one worker (one
// unit at least), and the writer takes what is made at once. Returns when
// the last file is taken, or UINT64_MAX should the run stall.
uint64_t simulated_end(const std::vector<uint64_t>& sizes, unsigned threads, uint64_t budget)
{
    CompressionSchedule schedule(sizes, threads, budget);
    struct Worker {
        std::deque<size_t> queue;
        uint64_t done_at = 0;  // of the queue's first file
    };
    std::vector<Worker> workers(threads);
    std::vector<int> made(sizes.size());
    const auto duration = [&](size_t f) { return std::max<uint64_t>(sizes[f], 1); };
    size_t taken = 0;
    uint64_t now = 0;
    for (;;) {
        while (taken < sizes.size() && made[taken])
            schedule.taken(taken++);
        if (taken == sizes.size())
            return now;
        for (Worker& w : workers) {
            if (!w.queue.empty())
                continue;
            CompressionSchedule::Batch batch;
            schedule.claim(batch);
            w.queue.assign(batch.files.begin(), batch.files.begin() + ptrdiff_t(batch.count));
            if (!w.queue.empty())
                w.done_at = now + duration(w.queue.front());
        }
        uint64_t next = UINT64_MAX;
        for (const Worker& w : workers)
            if (!w.queue.empty())
                next = std::min(next, w.done_at);
        if (next == UINT64_MAX)
            return UINT64_MAX;
        now = next;
        for (Worker& w : workers) {
            if (w.queue.empty() || w.done_at != now)
                continue;
            const size_t f = w.queue.front();
            w.queue.pop_front();
            made[f] = 1;
            schedule.made(f, sizes[f] / 2);
            if (!w.queue.empty())
                w.done_at = now + duration(w.queue.front());
        }
    }
}

struct TimedCase {
    const char* name;
    std::vector<uint64_t> sizes;
    unsigned threads;
    // The end, against the least it could be: the work shared evenly, or
    // the largest file alone.
    double at_most;
};

std::vector<uint64_t> uniform(size_t n, uint64_t low, uint64_t high, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> sizes(n);
    for (uint64_t& s : sizes)
        s = low + rng() % (high - low + 1);
    return sizes;
}

std::vector<TimedCase> timed_cases()
{
    std::vector<TimedCase> cases;
    // 2,000 files of 0.1 to 1.4 MiB: started largest first, the files of
    // 1 MiB and more once filled the budget with blocks the writer could
    // not take yet.
    cases.push_back({"middling files", uniform(2000, MIB / 10, MIB * 14 / 10, 1), 15, 1.05});
    cases.push_back({"middling files, 4 threads", uniform(2000, MIB / 10, MIB * 14 / 10, 2), 4, 1.02});
    std::vector<uint64_t> late = uniform(1500, MIB / 10, MIB * 14 / 10, 3);
    late.push_back(200 * MIB);  // costs more than the budget: goes past it early
    cases.push_back({"a file past the budget last", late, 15, 1.05});
    // Small files after them, and some of up to 15 MiB among those.
    std::vector<uint64_t> mixed = uniform(2000, MIB / 10, MIB * 14 / 10, 5);
    std::vector<uint64_t> small = uniform(2000, 0, 100 << 10, 6);
    for (size_t i = 0; i < 30; ++i)
        small[i * 60] = i * MIB / 2;
    mixed.insert(mixed.end(), small.begin(), small.end());
    cases.push_back({"middling, small and large files", mixed, 15, 1.1});
    return cases;
}

TEST(CompressionSchedule, KeepsTheWorkersBusyWhereTheBudgetAllows)
{
    for (const TimedCase& c : timed_cases()) {
        SCOPED_TRACE(c.name);
        uint64_t work = 0;
        uint64_t largest = 0;
        for (const uint64_t s : c.sizes) {
            work += std::max<uint64_t>(s, 1);
            largest = std::max(largest, s);
        }
        const double least = std::max(double(work) / c.threads, double(largest));
        const uint64_t end = simulated_end(c.sizes, c.threads, 256 * MIB);
        EXPECT_LE(double(end), least * c.at_most) << "least " << least << ", work " << work;
    }
}

}  // namespace
}  // namespace db0

// The pool starts threads up to the first one refused and tells how many
// started and why the next did not. The system's refusals (a pid limit, a
// stack that can't be mapped) are std::thread's std::system_error; here the
// work refuses to be handed to its thread in the same way, or with
// std::bad_alloc as a short heap does.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "common/worker_pool.h"

namespace db0 {
namespace {

enum class Refusal { none, system_error, out_of_memory };

// Counts its runs; moving it into its thread fails as `refusal` says.
struct CountedWork {
    std::atomic<unsigned>* runs;
    Refusal refusal;

    CountedWork(std::atomic<unsigned>& r, Refusal f) : runs(&r), refusal(f) {}
    CountedWork(CountedWork&& other) : runs(other.runs), refusal(other.refusal)
    {
        if (refusal == Refusal::system_error)
            throw std::system_error(EAGAIN, std::generic_category());
        if (refusal == Refusal::out_of_memory)
            throw std::bad_alloc();
    }
    void operator()() const { runs->fetch_add(1); }
};

struct PoolCase {
    const char* name;
    unsigned wanted;
    unsigned refused_at;  // the thread refused, when `refusal` is set
    Refusal refusal;
    unsigned started;
    int error;
};

TEST(WorkerPool, StartsUpToTheFirstRefusal)
{
    const PoolCase cases[] = {
        {"all start", 4, 0, Refusal::none, 4, 0},
        {"none wanted", 0, 0, Refusal::none, 0, 0},
        {"the first refused", 4, 0, Refusal::system_error, 0, EAGAIN},
        {"the third refused", 4, 2, Refusal::system_error, 2, EAGAIN},
        {"the last short of memory", 4, 3, Refusal::out_of_memory, 3, ENOMEM},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<unsigned> runs{0};
        {
            unsigned made = 0;
            const WorkerPool pool(c.wanted, [&] {
                return CountedWork(runs, made++ == c.refused_at ? c.refusal : Refusal::none);
            });
            EXPECT_EQ(pool.wanted(), c.wanted);
            EXPECT_EQ(pool.started(), c.started);
            EXPECT_EQ(pool.start_error(), c.error);
            EXPECT_EQ(pool.caller_works_alone(), c.started == 0);
            // Starting ends at the refusal: no work is made after it.
            EXPECT_EQ(made, c.refusal == Refusal::none ? c.wanted : c.refused_at + 1);
        }
        // Joined: every thread that started has run.
        EXPECT_EQ(runs.load(), c.started);
    }
}

}  // namespace
}  // namespace db0

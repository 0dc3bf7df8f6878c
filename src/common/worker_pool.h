// Threads started as far as the system lets them.
//
// A pid limit or a short address space can refuse any thread: its stack
// can't be mapped, or the kernel won't make another task. The pool then
// goes on with the threads that did start and tells how many did and why
// the next one didn't (for common/thread_shortfall.h). With none started,
// the caller's own thread does the work: every user shares its work out so
// that the result is the same for any count, none included.
#pragma once

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace db0 {

class WorkerPool {
public:
    // Starts up to `wanted` threads, each running what make_work() returns
    // (called here, on the calling thread, once for each thread just
    // before it starts). Starting ends at the first thread that can't be
    // started; nothing is thrown for it. make_work itself may throw only
    // std::bad_alloc, which ends the starting the same way.
    template <typename MakeWork>
    WorkerPool(unsigned wanted, MakeWork&& make_work) : wanted_(wanted)
    {
        try {
            threads_.reserve(wanted);
            while (threads_.size() < wanted)
                threads_.emplace_back(make_work());
        } catch (const std::system_error& e) {
            start_error_ = e.code().value();
        } catch (const std::bad_alloc&) {
            start_error_ = ENOMEM;
        }
    }
    // Waits for every thread to return: what they run must have been told
    // to end by then (an owner tells them in its destructor and keeps the
    // pool as its last member, so that it is the first to go).
    ~WorkerPool()
    {
        for (std::thread& t : threads_)
            t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned wanted() const { return wanted_; }
    unsigned started() const { return unsigned(threads_.size()); }
    // The error code (errno's) that the first thread not started failed
    // with, or 0 when all started.
    int start_error() const { return start_error_; }
    // No thread started: the caller does the work itself, on its own.
    bool caller_works_alone() const { return threads_.empty(); }

private:
    unsigned wanted_;
    int start_error_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace db0

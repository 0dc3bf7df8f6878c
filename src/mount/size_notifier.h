// Tells the kernel that a file's size changed, from a thread of its own:
// the kernel's invalidation waits for the reads of that file in flight,
// so the thread that serves one of them must never be the one to ask.
#pragma once

#include <fuse_lowlevel.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace db0 {

class SizeNotifier {
public:
    explicit SizeNotifier(fuse_session* session);
    SizeNotifier(const SizeNotifier&) = delete;
    SizeNotifier& operator=(const SizeNotifier&) = delete;
    ~SizeNotifier();

    // Queues inode `ino` for invalidation (attributes and cached pages).
    void push(uint64_t ino);
    // Invalidates the attributes of inode `ino` alone, on the calling
    // thread: that waits for no read, so a request's own thread may ask.
    void tell_attributes(uint64_t ino);
    // The error of the thread that could not be started, or 0. Without it
    // nothing is told: push() only queues.
    int start_error() const { return start_error_; }

private:
    void run();

    fuse_session* session_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<uint64_t> queue_;
    bool stopping_ = false;
    int start_error_ = 0;
    std::thread thread_;
};

}  // namespace db0

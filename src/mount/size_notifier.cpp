#include "mount/size_notifier.h"

#include <system_error>

namespace db0 {

SizeNotifier::SizeNotifier(fuse_session* session) : session_(session)
{
    // A pid limit or a short address space can refuse the thread.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        start_error_ = e.code().value();
    }
}

SizeNotifier::~SizeNotifier()
{
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void SizeNotifier::push(uint64_t ino)
{
    {
        std::lock_guard g(lock_);
        queue_.push_back(ino);
    }
    wake_.notify_one();
}

void SizeNotifier::tell_attributes(uint64_t ino)
{
    // A negative offset leaves the pages alone. Fails only when the mount
    // is going.
    (void)fuse_lowlevel_notify_inval_inode(session_, ino, -1, 0);
}

void SizeNotifier::run()
{
    std::unique_lock l(lock_);
    for (;;) {
        wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        const uint64_t ino = queue_.front();
        queue_.pop_front();
        l.unlock();
        // Fails only when the mount is going; nothing is left to tell then.
        (void)fuse_lowlevel_notify_inval_inode(session_, ino, 0, 0);
        l.lock();
    }
}

}  // namespace db0

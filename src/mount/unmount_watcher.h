// Unmounting: on request (a signal to the serving process), and the
// unmount itself, which must not pass over a folder in use in silence.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace db0 {

struct UnmountResult {
    int error = 0;       // 0, EBUSY when the folder is in use, or another errno value
    std::string reason;  // what failed, when error is not 0
};

// Unmounts the FUSE mount on `mountpoint`: with umount2 as root, else with
// fusermount3 -u (whose message becomes the reason). A lazy unmount detaches
// the folder at once and lets the mount go when nothing uses it any more.
UnmountResult unmount_folder(const std::string& mountpoint, bool lazy);

// A thread that waits for the given signals (blocked in every thread of
// the process before it starts) and unmounts on each: the first time the
// folder is in use, that is reported and the mount stays; at the next
// signal while it is still in use, it is detached lazily. A successful
// unmount ends the session's loop, as an unmount from outside does.
class UnmountWatcher {
public:
    using Problem = std::function<void(std::string_view what, std::string_view reason)>;

    UnmountWatcher(std::string mountpoint, const sigset_t& signals, Problem problem);
    UnmountWatcher(const UnmountWatcher&) = delete;
    UnmountWatcher& operator=(const UnmountWatcher&) = delete;
    ~UnmountWatcher() { stop(); }

    // Returns 0, or the errno value of what failed.
    int start();
    void stop();

private:
    void run();
    void on_signal();

    std::string mountpoint_;
    sigset_t signals_;
    Problem problem_;
    platform::File signal_fd_;
    platform::File stop_fd_;
    std::thread thread_;
    bool told_busy_ = false;
    bool detached_ = false;
};

}  // namespace db0

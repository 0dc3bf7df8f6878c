/*
 * Unmounts a folder, directly as root or through a fusermount3 child, and runs a thread that does
 * so on signals. start() opens a signalfd and an eventfd before the thread that polls both; stop()
 * writes to the eventfd and joins. Each signal read leads to on_signal(), which tries a plain
 * unmount first and detaches only if an earlier signal already found the folder busy. The two
 * flags behind that choice are touched on the watcher's thread alone, so they need no lock, and
 * the problem callback runs there too.
 */
#include "mount/unmount_watcher.h"

#include <system_error>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace db0 {

namespace {

// Runs fusermount3 -u and keeps the last line of what it says.
UnmountResult fusermount_unmount(const std::string& mountpoint, bool lazy)
{
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy that dup2 puts on its
    // stderr loses the flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {errno, std::strerror(errno)};
    platform::File read_end(pipe_fds[0]);
    platform::File write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, int(write_end.native()), STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the signal mask, and this process blocks the watched signals; the empty
    // mask lets them reach fusermount3 as usual.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words = {"fusermount3", "-u"};
    if (lazy)
        words.push_back("-z");
    // Ends the options, so that a mountpoint starting with a dash is still taken as a path.
    words.push_back("--");
    words.push_back(mountpoint);
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change from here until the
    // spawn.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "fusermount3", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end has to go before the loop below: while it is open, read() would never
    // report the end.
    write_end = platform::File();
    if (rc != 0)
        return {rc, std::string("running fusermount3: ") + std::strerror(rc)};
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(int(read_end.native()), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        // Past the cap the output is still read but dropped, so the child cannot block on a full
        // pipe. The test comes before the append, so `said` ends at 4095 + 512 = 4607 bytes at
        // most.
        if (said.size() < 4096)
            said.append(buf, size_t(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    // With the trailing newlines gone, what follows the last one left is the last line: "a\nb\n"
    // becomes "b".
    if (const size_t nl = said.rfind('\n'); nl != std::string::npos)
        said.erase(0, nl + 1);
    // The exit status does not tell why it failed, so a busy folder is recognised by the system's
    // EBUSY text in the message; other failures become EPERM.
    const bool busy = said.find(std::strerror(EBUSY)) != std::string::npos;
    return {busy ? EBUSY : EPERM, said.empty() ? "fusermount3 -u failed" : said};
}

}  // namespace

UnmountResult unmount_folder(const std::string& mountpoint, bool lazy)
{
    if (::geteuid() != 0)
        return fusermount_unmount(mountpoint, lazy);
    if (::umount2(mountpoint.c_str(), lazy ? MNT_DETACH : 0) == 0)
        return {};
    return {errno, std::strerror(errno)};
}

UnmountWatcher::UnmountWatcher(std::string mountpoint, const sigset_t& signals, Problem problem)
    : mountpoint_(std::move(mountpoint)), signals_(signals), problem_(std::move(problem))
{
}

int UnmountWatcher::start()
{
    // A signalfd receives only signals that are blocked; an unblocked one would take its normal
    // action instead.
    signal_fd_ = platform::File(::signalfd(-1, &signals_, SFD_CLOEXEC));
    if (!signal_fd_.valid())
        return errno;
    stop_fd_ = platform::File(::eventfd(0, EFD_CLOEXEC));
    if (!stop_fd_.valid())
        return errno;
    // A pid limit or a short address space can refuse the thread.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

void UnmountWatcher::stop()
{
    // Covers a start() that failed or never ran, and a second stop(), such as the destructor's
    // after an explicit one.
    if (!thread_.joinable())
        return;
    const uint64_t one = 1;
    while (::write(int(stop_fd_.native()), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void UnmountWatcher::run()
{
    pollfd fds[2] = {{int(signal_fd_.native()), POLLIN, 0}, {int(stop_fd_.native()), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the signal, so a stop wins when both are ready.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(int(signal_fd_.native()), &info, sizeof info) == ssize_t(sizeof info))
                on_signal();
        }
    }
}

void UnmountWatcher::on_signal()
{
    // After a lazy detach the folder no longer leads to this mount, so there is nothing left to
    // unmount by that path.
    if (detached_)
        return;
    const UnmountResult r = unmount_folder(mountpoint_, false);
    if (r.error == 0)
        return;
    if (r.error != EBUSY) {
        problem_("unmounting", r.reason);
        return;
    }
    // The flag is not cleared again: a later signal that finds the folder busy goes straight to
    // the detach.
    if (!told_busy_) {
        told_busy_ = true;
        problem_("unmounting", r.reason + "; the folder is in use, so it stays mounted and served (stop again to "
                                          "detach it now)");
        return;
    }
    const UnmountResult lazy = unmount_folder(mountpoint_, true);
    if (lazy.error != 0) {
        problem_("unmounting", lazy.reason);
        return;
    }
    detached_ = true;
    problem_("unmounting", "the folder is in use; detached: it is served until the last program lets go of it");
}

}  // namespace db0

// run_mount: from the archive to a served mount and back.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "inspect/archive_inspection.h"
#include "mount/archive_mount.h"
#include "mount/fuse_driver.h"
#include "mount/mounted_archive.h"
#include "mount/size_notifier.h"
#include "mount/system_calls.h"
#include "mount/unmount_watcher.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// libfuse reports through one process-wide log function. While a mount is
// being made its messages are kept, to become the reason of a failure;
// once it is served they are problems of the mount.
struct FuseLog {
    std::mutex lock;
    std::string last;
    std::function<void(std::string_view)> forward;
};
FuseLog* fuse_log_target = nullptr;

void take_fuse_log(enum fuse_log_level, const char* fmt, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string_view line = text;
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (line.substr(0, 6) == "fuse: ")
        line.remove_prefix(6);
    FuseLog* log = fuse_log_target;
    if (log == nullptr)
        return;
    std::lock_guard g(log->lock);
    log->last.assign(line);
    if (log->forward)
        log->forward(line);
}

class FuseLogCapture {
public:
    FuseLogCapture()
    {
        fuse_log_target = &log_;
        fuse_set_log_func(take_fuse_log);
    }
    ~FuseLogCapture()
    {
        fuse_set_log_func(nullptr);
        fuse_log_target = nullptr;
    }
    FuseLogCapture(const FuseLogCapture&) = delete;
    FuseLogCapture& operator=(const FuseLogCapture&) = delete;

    std::string last()
    {
        std::lock_guard g(log_.lock);
        return log_.last;
    }
    void forward(std::function<void(std::string_view)> f)
    {
        std::lock_guard g(log_.lock);
        log_.forward = std::move(f);
    }

private:
    FuseLog log_;
};

// The signals that unmount, blocked in every thread for as long as the
// mount is served (the watcher takes them from a signalfd), as they were
// before afterwards.
class BlockedSignals {
public:
    BlockedSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &before_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    const sigset_t& set() const { return set_; }

private:
    sigset_t set_;
    sigset_t before_;
};

struct SessionDeleter {
    void operator()(fuse_session* se) const { fuse_session_destroy(se); }
};
using Session = std::unique_ptr<fuse_session, SessionDeleter>;

// A value for a -o option, with the characters that separate options
// escaped.
std::string escaped_option(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// What to do where the user may not use FUSE: on systems that keep it to
// a group, the group; or root.
constexpr const char* FUSE_ACCESS =
    "add yourself to the fuse group (sudo usermod -aG fuse $USER, then log in again) or mount as root";

std::string why_no_mount(const std::string& fuse_said)
{
    struct stat st;
    if (::stat("/dev/fuse", &st) != 0)
        return "/dev/fuse: " + std::string(std::strerror(errno)) +
               " (no FUSE here: load its module, modprobe fuse as root, or install fuse3)";
    if (!S_ISCHR(st.st_mode))
        return "/dev/fuse is not a device: FUSE can't be used here";
    // A user's mount goes through fusermount3, which some systems let only
    // the fuse group run.
    const bool denied = ::geteuid() != 0 && (::access("/dev/fuse", R_OK | W_OK) != 0 ||
                                             fuse_said.find("Permission denied") != std::string::npos);
    const std::string said = fuse_said.empty() ? "the mount was refused" : fuse_said;
    return denied ? said + ": " + FUSE_ACCESS : said;
}

// Whether the folder `path` (absolute, links resolved) is where something
// is mounted already.
bool is_mount_point(const std::string& path)
{
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Kernels before 5.8: a mount's root lies on another device than the
    // folder above it, or is the root itself.
    struct stat here, above;
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
           (here.st_dev != above.st_dev || here.st_ino == above.st_ino);
}

int serve(fuse_session* se, bool single_thread)
{
    if (single_thread)
        return fuse_session_loop(se);
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (config == nullptr)
        return -ENOMEM;
    // Readers that wait for the disk or for an expansion hold a thread
    // each; more threads than cores keep the others answered meanwhile.
    const unsigned cores = platform::usable_cores();
    const unsigned threads = cores * 2 < 8 ? 8 : cores * 2;
    fuse_loop_cfg_set_max_threads(config, threads);
    fuse_loop_cfg_set_clone_fd(config, 1);
    const int rc = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    return rc;
}

// The background half of --daemon: its own session, out of the terminal's
// way, with stdin and stdout on /dev/null. Stderr stays, so that damage met
// while serving is still told somewhere.
void become_daemon()
{
    ::setsid();
    if (::chdir("/") != 0) {
        // The mountpoint and archive were resolved already; staying is harmless.
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
}

// The steps of run_mount, in their order.

struct MountPaths {
    std::string mountpoint;  // absolute, links resolved
    std::string archive;     // the same where it resolves; as given where not
};

// The mountpoint as an absolute path, links resolved: the mount line shows
// it, and a daemon, which moves to "/", still unmounts by it. The archive's
// path is the mount's source in the mount table. Nothing, having told why,
// when the mountpoint can't be resolved, is not a folder, is the dead
// mount of a killed server, or is a mount point already.
std::optional<MountPaths> resolve_paths(const MountOptions& options, const MountProblem& problem)
{
    char resolved[PATH_MAX];
    const bool found = ::realpath(options.mountpoint.c_str(), resolved) != nullptr;
    struct stat st;
    const int error = !found ? errno : ::stat(resolved, &st) != 0 ? errno : 0;
    // The folder of a mount whose server was killed answers so until it is
    // unmounted.
    if (error == ENOTCONN) {
        problem(options.mountpoint, "mounting",
                "a dead mount is left at " + options.mountpoint + ": run `fusermount3 -u " +
                    shell_word(options.mountpoint) + "`");
        return std::nullopt;
    }
    if (!found) {
        problem(options.mountpoint, "mounting", std::strerror(error));
        return std::nullopt;
    }
    MountPaths paths{resolved, options.archive};
    if (error != 0 || !S_ISDIR(st.st_mode)) {
        problem(options.mountpoint, "mounting", std::strerror(ENOTDIR));
        return std::nullopt;
    }
    if (is_mount_point(paths.mountpoint)) {
        problem(options.mountpoint, "mounting",
                "refused: is a mount point already: unmount it first (`fusermount3 -u " +
                    shell_word(options.mountpoint) + "`) or mount on another folder");
        return std::nullopt;
    }
    if (::realpath(options.archive.c_str(), resolved) != nullptr)
        paths.archive = resolved;
    return paths;
}

// The archive, decoded and its tree built; nullptr, having told why, when
// there is nothing to mount.
std::unique_ptr<MountedArchive> load_archive(const MountOptions& options, MountReport& report,
                                             const MountProblem& problem)
{
    MountSettings settings;
    settings.uid = options.uid.value_or(::getuid());
    settings.gid = options.gid.value_or(::getgid());
    settings.umask = options.umask;
    settings.cache_bytes = options.cache_bytes;
    settings.names = options.names;
    settings.layers = options.layers;
    settings.fold_case = options.fold_case;
    settings.any_base = options.any_base;
    try {
        return open_mounted_archive(options.archive, settings, problem,
                                    [&](std::string_view subject, std::string_view what, std::string_view reason) {
                                        report.warning(subject, what, reason);
                                    });
    } catch (const std::bad_alloc&) {
        problem(options.archive, "building the tree", platform::error_text(ENOMEM));
        return nullptr;
    }
}

// The foreground half of --daemon: the word comes from the child once it
// has mounted; the end of the pipe (the child is gone) says it failed.
MountOutcome wait_for_the_word(const platform::File& read_end, pid_t child, const std::string& mountpoint,
                               MountReport& report)
{
    char word = 0;
    ssize_t n;
    while ((n = ::read(int(read_end.native()), &word, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) {
        report.mounted(mountpoint, child, true);
        return MountOutcome::in_background;
    }
    // The child said why, on the same stderr, and is gone.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return MountOutcome::failed;
}

// --daemon: the mount is made, and then served, by a child; this process
// waits for the word that the mount is there, and leaves. So a mount made
// in the background is one process's from the start, and the one that goes
// owns no mount. Returns this process's outcome when it is the one that
// goes, or when no child could be made; nothing in the child, which is to
// send the word on `ready` once mounted.
std::optional<MountOutcome> hand_over_to_child(const std::string& mountpoint, MountReport& report,
                                               const MountProblem& problem, platform::File& ready)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        problem(mountpoint, "going to the background", std::strerror(errno));
        return MountOutcome::failed;
    }
    platform::File read_end(fds[0]);
    ready = platform::File(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        problem(mountpoint, "going to the background", std::strerror(errno));
        return MountOutcome::failed;
    }
    if (child == 0)
        return std::nullopt;
    ready = platform::File();
    return wait_for_the_word(read_end, child, mountpoint, report);
}

// The FUSE session of the archive, mounted read-only on the mountpoint;
// nullptr, having told why (from what libfuse said), when no mount was made.
Session mount_archive(const MountPaths& paths, bool allow_other, DriverState& state, FuseLogCapture& fuse_log,
                      const MountProblem& problem)
{
    std::string mount_options = "ro,default_permissions,subtype=db0,fsname=" + escaped_option(paths.archive);
    if (allow_other)
        mount_options += ",allow_other";
    std::vector<std::string> words = {"db0", "-o", mount_options};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    const fuse_lowlevel_ops& ops = archive_operations();
    Session session(fuse_session_new(&args, &ops, sizeof ops, &state));
    fuse_opt_free_args(&args);
    if (!session || fuse_session_mount(session.get(), paths.mountpoint.c_str()) != 0) {
        problem(paths.mountpoint, "mounting", why_no_mount(fuse_log.last()));
        return nullptr;
    }
    return session;
}

// The word that the mount is there: under --daemon to the waiting parent,
// once this process is out of the terminal's way; else the mount line.
void announce(bool daemon, platform::File& ready, const std::string& mountpoint, MountReport& report)
{
    if (!daemon) {
        report.mounted(mountpoint, ::getpid(), false);
        return;
    }
    become_daemon();
    const char word = 1;
    while (::write(int(ready.native()), &word, 1) < 0 && errno == EINTR) {
    }
    ready = platform::File();
}

// Serves the mount until it is unmounted, with the two threads that go with
// it: the size notifier and the watcher of the signals that unmount.
// Returns the loop's status, or nothing when the mount could not be served.
std::optional<int> serve_until_unmounted(fuse_session* se, DriverState& state, const sigset_t& signals,
                                         bool single_thread, const std::string& mountpoint,
                                         const MountProblem& problem)
{
    SizeNotifier notifier(se);
    if (const int err = notifier.start_error(); err != 0) {
        // Without it a size found to be wrong could not be told to the
        // kernel, which would go on showing the wrong one: no serving.
        problem(mountpoint, "starting a thread", std::strerror(err));
        return std::nullopt;
    }
    state.resized = [&](uint64_t ino) {
        // Called on a serving thread, after the answer: a shortage of
        // memory here must not end the mount; it loses the notice.
        try {
            notifier.push(ino);
        } catch (const std::bad_alloc&) {
            problem(mountpoint, "telling the kernel a corrected file size",
                    "cannot allocate memory; the file keeps showing its old size");
        }
    };
    state.attributes_changed = [&](uint64_t ino) { notifier.tell_attributes(ino); };
    UnmountWatcher watcher(mountpoint, signals,
                           [&](std::string_view what, std::string_view reason) { problem(mountpoint, what, reason); });
    if (const int err = watcher.start(); err != 0)
        problem(mountpoint, "watching for signals", std::strerror(err));
    const int rc = serve(se, single_thread);
    watcher.stop();
    state.resized = {};
    state.attributes_changed = {};
    return rc;
}

// Unmounts (if the mount is still there), lets libfuse's messages go back
// to libfuse, and tells how the serving ended.
MountOutcome tear_down(fuse_session* se, FuseLogCapture& fuse_log, std::optional<int> served,
                       const std::string& mountpoint, const MountProblem& problem)
{
    fuse_session_unmount(se);
    fuse_log.forward({});
    if (!served)
        return MountOutcome::failed;
    if (*served < 0) {
        problem(mountpoint, "serving", std::strerror(-*served));
        return MountOutcome::failed;
    }
    return MountOutcome::unmounted;
}

}  // namespace

MountOutcome run_mount(const MountOptions& options, MountReport& report)
{
    BlockedSignals blocked;
    map_large_allocations();
    const MountProblem problem = [&report](std::string_view subject, std::string_view what, std::string_view reason) {
        report.problem(subject, what, reason);
    };
    const std::optional<MountPaths> paths = resolve_paths(options, problem);
    if (!paths)
        return MountOutcome::failed;
    const std::unique_ptr<MountedArchive> mounted = load_archive(options, report, problem);
    if (!mounted)
        return MountOutcome::failed;
    platform::File ready;
    if (options.daemon) {
        if (const std::optional<MountOutcome> gone = hand_over_to_child(paths->mountpoint, report, problem, ready))
            return *gone;
    }

    FuseLogCapture fuse_log;
    DriverState state{*mounted, {}, {}};
    const Session session = mount_archive(*paths, options.allow_other, state, fuse_log, problem);
    if (!session)
        return MountOutcome::failed;
    announce(options.daemon, ready, paths->mountpoint, report);
    fuse_log.forward([&](std::string_view line) { problem(paths->mountpoint, "serving", line); });
    const std::optional<int> served =
        serve_until_unmounted(session.get(), state, blocked.set(), options.single_thread, paths->mountpoint, problem);
    return tear_down(session.get(), fuse_log, served, paths->mountpoint, problem);
}

}  // namespace db0

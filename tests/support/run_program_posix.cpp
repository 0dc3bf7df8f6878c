/*
 * Starts a child with fork and execvp, its three standard streams tied to pipes or, for the
 * outputs, to pseudo-terminals. The parent feeds stdin and closes it, then polls both outputs in
 * one loop until they end or the deadline passes, and last reaps the child for its exit status,
 * signal and peak memory. Reading both outputs together keeps a child from stalling on one full
 * pipe while the parent waits on the other.
 */
#include "support/run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace db0::test {

namespace {

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Monotonic, so setting the system's clock during a run doesn't move the deadline.
double now_seconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<std::string> wrapper_words()
{
    std::vector<std::string> words;
    const char* w = std::getenv("DB0_TEST_WRAPPER");
    if (w == nullptr)
        return words;
    std::string word;
    // The loop also handles the closing NUL, which ends the last word as a space would. Runs of
    // spaces give no empty words: "valgrind  -q" yields "valgrind" and "-q".
    for (const char* p = w;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// A pseudo-terminal for one of the child's outputs, as pipe2 makes a pipe:
// ends[0] the side this process reads, ends[1] the child's terminal.
void open_terminal(int ends[2], unsigned columns)
{
    ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0)
        throw std::runtime_error("posix_openpt failed");
    ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[1] < 0)
        throw std::runtime_error("opening the pseudo-terminal failed");
    // Raw mode stops the terminal from turning "\n" into "\r\n", so tests see the bytes as the
    // program wrote them.
    termios raw{};
    ::tcgetattr(ends[1], &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(ends[1], TCSANOW, &raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(ends[1], TIOCSWINSZ, &size);
}

}  // namespace

bool program_wrapped()
{
    // A variable that is empty or holds only spaces gives no words and counts as unset.
    return !wrapper_words().empty();
}

ProgramResult run_program(const std::filesystem::path& program, const ProgramOptions& options)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (options.terminal) {
        open_terminal(out_pipe, options.terminal_columns);
        open_terminal(err_pipe, options.terminal_columns);
    } else if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argv_storage;
    if (options.wrapped)
        argv_storage = wrapper_words();
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
    // These pointers lead into argv_storage, which must not change from here until the exec.
    std::vector<char*> argv;
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // dup2 clears close-on-exec on its copies, so the program keeps streams 0 to 2 while the
    // original pipe ends close at the exec. Exit status 127 tells of a failed chdir or exec, as in
    // a shell.
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(127);
        for (const std::string& e : options.environment)
            ::putenv(const_cast<char*>(e.c_str()));
        if (options.before_exec)
            options.before_exec();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // Feed stdin (small inputs only), then read both outputs until closed.
    if (!options.stdin_data.empty()) {
        const ssize_t n = ::write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
        (void)n;
    }
    ::close(in_pipe[1]);
    set_nonblocking(out_pipe[0]);
    set_nonblocking(err_pipe[0]);

    ProgramResult result;
    const double deadline = now_seconds() + options.timeout_seconds;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        const double left = deadline - now_seconds();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The added millisecond rounds up: with 0.4 ms left, poll waits 1 ms instead of spinning
        // on a timeout of 0.
        if (::poll(fds, 2, int(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                // With 10 bytes of room and 100 read, 10 are kept and output_cut is set. After
                // that room is 0, but reading goes on so that the child can still write.
                const size_t room = OUTPUT_KEPT - sinks[i]->size();
                sinks[i]->append(buf, size_t(n) < room ? size_t(n) : room);
                result.output_cut |= size_t(n) > room;
            } else if (n == 0 || errno != EAGAIN) {  // a terminal whose program has gone: EIO
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the clean-up after the loop does too, so
                // nothing is closed twice.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);

    int status = 0;
    rusage usage{};
    // Reaps the child after a timeout as well; signal is then SIGKILL and status stays -1. wait4
    // gives the usage of this child, not of all children so far.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace db0::test

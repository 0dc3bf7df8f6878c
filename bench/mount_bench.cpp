// bench-mount: how db0 mount serves a tree, against the same tree
// extracted, in one interleaved run (bench/mount.sh runs it).
//
//   bench-mount tree  DB0 ARCHIVE EXTRACTED MOUNTPOINT ROUNDS [MOUNT_ARGS...]
//   bench-mount large DB0 ARCHIVE EXTRACTED MOUNTPOINT ROUNDS STORED LZO [--squashfs IMAGE] [MOUNT_ARGS...]
//   bench-mount rss   DB0 ARCHIVE MOUNTPOINT
//   bench-mount readall DB0 ARCHIVE MOUNTPOINT ROUNDS [IMAGE]
//
// tree: per round and per operation (find | wc -l, ls -lR, a stat of every
// entry), a fresh mount, the operation on it twice (the first with the
// kernel's caches of the mount empty, the second with them full), then the
// same on the extracted tree, whose pages, entries and inodes are cached.
// Also the time from starting db0 mount to a mount that answers, and the
// mount's peak resident memory. MOUNT_ARGS go to db0 mount (--layer L...),
// and EXTRACTED is then the tree those give.
//
// large: per round a fresh mount, then: the stored file read whole
// (first, then again), the extracted one read whole; the LZO1X file read
// whole (first: expanded on the way; again: from the kernel's page cache;
// and once more with the kernel's pages dropped: from db0's cache), and
// random 4 KiB reads of it with the kernel's pages dropped before each.
// Then, each on a fresh mount (the record not expanded yet), the first
// 4 KiB read of the LZO1X file at offset 0 and at random offsets; with
// IMAGE, a squashfs image of the same files, the same reads through
// squashfuse_ll.
// MOUNT_ARGS as for tree: STORED and LZO may then be files of layers.
//
// rss: the peak resident memory (KiB) of a mount whose every entry was
// stat'ed.
//
// readall: per round a fresh mount, every file read once whole, in
// directory order: the time and the mount's peak resident memory; with
// IMAGE, the same through squashfuse_ll.
//
// Prints Markdown tables: medians over the rounds, ratios as medians of
// per-round ratios. Unmounts whatever it mounted, also on failure.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "median.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench-mount: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int run_shell(const std::string& script, const std::string& arg)
{
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", arg.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        die("sh");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double timed_shell(const std::string& script, const std::string& arg)
{
    const auto t = Clock::now();
    if (run_shell(script, arg) != 0) {
        std::fprintf(stderr, "bench-mount: '%s' on %s failed\n", script.c_str(), arg.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

// Every entry below `dir`, stat'ed without following links.
size_t stat_walk(int dir)
{
    DIR* d = fdopendir(dir);
    if (d == nullptr)
        die("fdopendir");
    size_t n = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            die(std::string("stat ") + e->d_name);
        ++n;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0)
                die("open folder");
            n += stat_walk(sub);
        }
    }
    closedir(d);
    return n;
}

double timed_stat_walk(const std::string& root, size_t& entries)
{
    const auto t = Clock::now();
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        die(root);
    entries = stat_walk(fd);
    return seconds_since(t);
}

// A db0 mount in the foreground, in a child.
struct Mount {
    pid_t pid = 0;
    std::string point;
    double ready_seconds = 0;
};

bool is_mount_of_its_own(const std::string& point)
{
    struct stat a, b;
    return stat(point.c_str(), &a) == 0 && stat((point + "/..").c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

Mount* live_mount = nullptr;

void unmount(Mount& m)
{
    if (m.pid == 0)
        return;
    run_shell("fusermount3 -u \"$1\"", m.point);
    int status = 0;
    waitpid(m.pid, &status, 0);
    m.pid = 0;
    live_mount = nullptr;
}

void on_exit_signal(int)
{
    if (live_mount != nullptr)
        unmount(*live_mount);
    _exit(1);
}

// squashfuse_ll of `image` in the foreground, in a child: ready once its
// mount answers.
Mount mount_squashfuse(const std::string& image, const std::string& point)
{
    Mount m;
    m.point = point;
    const char* argv[] = {"squashfuse_ll", "-f", image.c_str(), point.c_str(), nullptr};
    const auto t = Clock::now();
    if (posix_spawnp(&m.pid, "squashfuse_ll", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        die("squashfuse_ll");
    live_mount = &m;
    while (!is_mount_of_its_own(point)) {
        if (seconds_since(t) > 10) {
            std::fprintf(stderr, "bench-mount: squashfuse_ll did not mount %s\n", point.c_str());
            std::exit(1);
        }
        usleep(1000);
    }
    m.ready_seconds = seconds_since(t);
    return m;
}

// What every db0 mount of the run is also given.
std::vector<std::string> mount_args;

Mount mount(const std::string& db0, const std::string& archive, const std::string& point)
{
    Mount m;
    m.point = point;
    int out[2];
    if (pipe(out) != 0)
        die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<const char*> argv = {db0.c_str(), "mount", archive.c_str(), point.c_str()};
    for (const std::string& a : mount_args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const auto t = Clock::now();
    if (posix_spawn(&m.pid, db0.c_str(), &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0)
        die("db0 mount");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    live_mount = &m;
    // Ready: the line is out, and the mount answers a stat of its root.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
    close(out[0]);
    if (!is_mount_of_its_own(point)) {
        std::fprintf(stderr, "bench-mount: %s is not mounted\n", point.c_str());
        std::exit(1);
    }
    m.ready_seconds = seconds_since(t);
    return m;
}

// Peak resident memory of a process, in KiB.
long peak_rss_kb(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// Reads a file whole in 1 MiB reads; returns MB/s. The open is timed too:
// the mount may expand a record there.
double read_rate(const std::string& path)
{
    // Page-aligned, as dd's is: the kernel copies into a misaligned buffer
    // at a third of the speed, which would hide what is measured.
    constexpr size_t SIZE = 1 << 20;
    static char* const buf = static_cast<char*>(std::aligned_alloc(4096, SIZE));
    const auto t = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path);
    uint64_t total = 0;
    for (ssize_t n; (n = read(fd, buf, SIZE)) > 0;)
        total += uint64_t(n);
    const double s = seconds_since(t);
    close(fd);
    return double(total) / 1e6 / s;
}

void drop_pages(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// Random 4 KiB reads, the kernel's pages of the file dropped before each,
// so that every one is a request to the mount; returns the latencies in µs.
std::vector<double> random_reads(const std::string& path, int count, unsigned seed)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path);
    struct stat st;
    fstat(fd, &st);
    std::mt19937_64 rng(seed);
    std::vector<double> us;
    char buf[4096];
    for (int i = 0; i < count; ++i) {
        const off_t off = off_t(rng() % uint64_t(st.st_size - 4096)) & ~off_t(4095);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const auto t = Clock::now();
        if (pread(fd, buf, sizeof buf, off) != ssize_t(sizeof buf))
            die("pread");
        us.push_back(seconds_since(t) * 1e6);
    }
    close(fd);
    return us;
}

struct Samples {
    std::map<std::string, std::vector<double>> v;
    std::vector<std::string> order;
    void add(const std::string& k, double x)
    {
        if (v.find(k) == v.end())
            order.push_back(k);
        v[k].push_back(x);
    }
};

int tree(const std::string& db0, const std::string& archive, const std::string& extracted,
         const std::string& point, int rounds)
{
    struct Op {
        const char* name;
        std::function<double(const std::string&)> run;
    };
    size_t entries = 0;
    const std::vector<Op> ops = {
        {"find | wc -l", [](const std::string& d) { return timed_shell("find \"$1\" | wc -l >/dev/null", d); }},
        {"ls -lR", [](const std::string& d) { return timed_shell("ls -lR \"$1\" >/dev/null", d); }},
        {"stat of every entry", [&](const std::string& d) { return timed_stat_walk(d, entries); }},
    };
    Samples s;
    long rss = 0;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        for (const Op& op : ops) {
            Mount m = mount(db0, archive, point);
            const double cold = op.run(point);
            const double warm = op.run(point);
            rss = std::max(rss, peak_rss_kb(m.pid));
            unmount(m);
            const double disk = op.run(extracted);
            if (round < 0)
                continue;
            s.add("mount ready, ms", m.ready_seconds * 1e3);
            s.add(std::string(op.name) + ": extracted, ms", disk * 1e3);
            s.add(std::string(op.name) + ": mount, first, ms", cold * 1e3);
            s.add(std::string(op.name) + ": mount, again, ms", warm * 1e3);
            s.add(std::string(op.name) + ": first × extracted", cold / disk);
            s.add(std::string(op.name) + ": again × extracted", warm / disk);
        }
    }
    std::printf("| measure | median | min | max |\n|---|---:|---:|---:|\n");
    for (const auto& k : s.order) {
        const auto& v = s.v[k];
        std::printf("| %s | %.2f | %.2f | %.2f |\n", k.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    }
    std::printf("\n- entries: %zu; peak RSS of db0 mount: %.1f MiB\n", entries, double(rss) / 1024);
    return 0;
}

// The time of an open and one read of 4 KiB at `offset`, in ms.
double first_read_ms(const std::string& path, off_t offset)
{
    char buf[4096];
    const auto t = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path);
    if (pread(fd, buf, sizeof buf, offset) != ssize_t(sizeof buf))
        die("pread " + path);
    const double ms = seconds_since(t) * 1e3;
    close(fd);
    return ms;
}

off_t file_size_of(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        die(path);
    return st.st_size;
}

// The first 4 KiB reads of `file` below the mount `make_mount()` makes: at
// offset 0, and at `randoms` random offsets, each on a fresh mount.
void first_reads(Samples& s, const std::string& who, const std::function<Mount()>& make_mount,
                 const std::string& file, int randoms, std::mt19937_64& rng)
{
    Mount m = make_mount();
    const std::string path = m.point + "/" + file;
    const off_t size = file_size_of(path);
    s.add(who + ", first 4 KiB at offset 0, ms", first_read_ms(path, 0));
    unmount(m);
    std::vector<double> ms;
    for (int i = 0; i < randoms; ++i) {
        Mount again = make_mount();
        ms.push_back(first_read_ms(path, off_t(rng() % uint64_t(size - 4096)) & ~off_t(4095)));
        unmount(again);
    }
    s.add(who + ", first 4 KiB at a random offset, median ms", median(ms));
}

int large(const std::string& db0, const std::string& archive, const std::string& extracted,
          const std::string& point, int rounds, const std::string& stored, const std::string& lzo,
          const std::string& image)
{
    std::mt19937_64 rng(7);
    Samples s;
    long rss = 0;
    std::vector<double> all_random;
    for (int round = -1; round < rounds; ++round) {
        Mount m = mount(db0, archive, point);
        const double stored_first = read_rate(point + "/" + stored);
        const double stored_again = read_rate(point + "/" + stored);
        const double stored_disk = read_rate(extracted + "/" + stored);
        const double lzo_first = read_rate(point + "/" + lzo);
        const double lzo_again = read_rate(point + "/" + lzo);
        drop_pages(point + "/" + lzo);
        const double lzo_cache = read_rate(point + "/" + lzo);
        const std::vector<double> random = random_reads(point + "/" + lzo, 2000, unsigned(round + 2));
        rss = std::max(rss, peak_rss_kb(m.pid));
        unmount(m);
        if (round < 0)
            continue;
        s.add("stored, extracted file from the page cache, MB/s", stored_disk);
        s.add("stored, mount, first read, MB/s", stored_first);
        s.add("stored, mount, again (kernel page cache), MB/s", stored_again);
        s.add("stored, first read × extracted", stored_first / stored_disk);
        s.add("stored, again × extracted", stored_again / stored_disk);
        s.add("LZO1X, first read (expanded on the way), MB/s", lzo_first);
        s.add("LZO1X, again (kernel page cache), MB/s", lzo_again);
        s.add("LZO1X, kernel pages dropped (db0's cache), MB/s", lzo_cache);
        s.add("LZO1X, random 4 KiB after the first, median µs", median(random));
        all_random.insert(all_random.end(), random.begin(), random.end());
        first_reads(s, "LZO1X", [&] { return mount(db0, archive, point); }, lzo, 9, rng);
        if (!image.empty())
            first_reads(s, "squashfuse_ll", [&] { return mount_squashfuse(image, point); }, lzo, 9, rng);
    }
    std::printf("| measure | median | min | max |\n|---|---:|---:|---:|\n");
    for (const auto& k : s.order) {
        const auto& v = s.v[k];
        std::printf("| %s | %.2f | %.2f | %.2f |\n", k.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    }
    std::sort(all_random.begin(), all_random.end());
    std::printf("\n- random 4 KiB reads: %zu, p99 %.1f µs; peak RSS of db0 mount: %.1f MiB\n", all_random.size(),
                all_random.empty() ? 0.0 : all_random[all_random.size() * 99 / 100], double(rss) / 1024);
    return 0;
}

// Reads every file below `dir` whole, in 1 MiB reads; returns the bytes.
uint64_t read_every_file(int dir)
{
    DIR* d = fdopendir(dir);
    if (d == nullptr)
        die("fdopendir");
    constexpr size_t SIZE = 1 << 20;
    static char* const buf = static_cast<char*>(std::aligned_alloc(4096, SIZE));
    uint64_t total = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            die(std::string("open ") + e->d_name);
        struct stat st;
        fstat(fd, &st);
        if (S_ISDIR(st.st_mode)) {
            total += read_every_file(fd);
            continue;
        }
        for (ssize_t n; (n = read(fd, buf, SIZE)) > 0;)
            total += uint64_t(n);
        close(fd);
    }
    closedir(d);
    return total;
}

int readall(const std::string& db0, const std::string& archive, const std::string& point, int rounds,
            const std::string& image)
{
    Samples s;
    long rss = 0, squash_rss = 0;
    uint64_t bytes = 0;
    for (int round = -1; round < rounds; ++round) {
        const auto timed = [&](Mount m, long& peak) {
            const auto t = Clock::now();
            const int fd = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                die(point);
            bytes = read_every_file(fd);
            const double sec = seconds_since(t);
            peak = std::max(peak, peak_rss_kb(m.pid));
            unmount(m);
            return sec;
        };
        const double db0_s = timed(mount(db0, archive, point), rss);
        const double squash_s = image.empty() ? 0 : timed(mount_squashfuse(image, point), squash_rss);
        if (round < 0)
            continue;
        s.add("db0 mount, every file read once, s", db0_s);
        if (!image.empty()) {
            s.add("squashfuse_ll, every file read once, s", squash_s);
            s.add("db0 × squashfuse_ll", db0_s / squash_s);
        }
    }
    std::printf("| measure | median | min | max |\n|---|---:|---:|---:|\n");
    for (const auto& k : s.order) {
        const auto& v = s.v[k];
        std::printf("| %s | %.3f | %.3f | %.3f |\n", k.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    }
    std::printf("\n- %llu bytes read per round; peak RSS of db0 mount: %.1f MiB", (unsigned long long)bytes,
                double(rss) / 1024);
    if (!image.empty())
        std::printf(", of squashfuse_ll: %.1f MiB", double(squash_rss) / 1024);
    std::printf("\n");
    return 0;
}

// The peak resident memory of a mount whose every entry was stat'ed, in KiB.
int rss(const std::string& db0, const std::string& archive, const std::string& point)
{
    Mount m = mount(db0, archive, point);
    size_t entries = 0;
    timed_stat_walk(point, entries);
    const long kb = peak_rss_kb(m.pid);
    unmount(m);
    std::printf("%ld\n", kb);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    signal(SIGINT, on_exit_signal);
    signal(SIGTERM, on_exit_signal);
    if (a.size() >= 6 && a[0] == "tree") {
        mount_args.assign(a.begin() + 6, a.end());
        return tree(a[1], a[2], a[3], a[4], std::stoi(a[5]));
    }
    if (a.size() == 4 && a[0] == "rss")
        return rss(a[1], a[2], a[3]);
    if (a.size() >= 8 && a[0] == "large") {
        // A squashfs image of the same files, for squashfuse_ll's first reads.
        const bool image = a.size() >= 10 && a[8] == "--squashfs";
        mount_args.assign(a.begin() + (image ? 10 : 8), a.end());
        return large(a[1], a[2], a[3], a[4], std::stoi(a[5]), a[6], a[7], image ? a[9] : "");
    }
    if ((a.size() == 5 || a.size() == 6) && a[0] == "readall")
        return readall(a[1], a[2], a[3], std::stoi(a[4]), a.size() == 6 ? a[5] : "");
    std::fprintf(stderr, "usage: bench-mount tree DB0 ARCHIVE EXTRACTED MOUNTPOINT ROUNDS [MOUNT_ARGS...]\n"
                         "       bench-mount large DB0 ARCHIVE EXTRACTED MOUNTPOINT ROUNDS STORED LZO [--squashfs IMAGE]\n"
                         "                         [MOUNT_ARGS...]\n"
                         "       bench-mount rss DB0 ARCHIVE MOUNTPOINT\n"
                         "       bench-mount readall DB0 ARCHIVE MOUNTPOINT ROUNDS [IMAGE]\n");
    return 2;
}

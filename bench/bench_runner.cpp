// bench-runner: times tools that each write the same tree, side by side.
//
// Every round runs every tool once, in the order given (A B C A B C ...),
// each in a fresh empty folder on the same file system. Between runs, and
// outside the timed part, the last output is removed and the file system
// synced, so that no run starts with another's dirty pages to write back.
// The first rounds are warm-up (they also fill the page cache with the
// inputs) and are not counted.
//
//   bench-runner [options] TOOL...
//     --work DIR       runs happen in DIR/run
//     --rounds N       counted rounds (default 5)
//     --warmup N       rounds before them (default 1)
//     --cpus LIST      pin every tool to these cores ("0", "0-1", "0-7");
//                      default: all the cores this process may use
//     --bytes N        bytes of the tree, for MB/s
//     --records N      files in the tree, for the time per file
//     --final-sync     sync the file system inside the timed part
//     --evict FILE     before every run, after the sync, drop FILE's pages
//                      from the page cache (posix_fadvise DONTNEED), so that
//                      every tool reads it from the disk: a cold start.
//                      May be given for several files (all the archives).
//     --title TEXT     heading of the table
//     --ref NAME       the tool the ratios are taken to (default: first)
//     --floor NAME     a second yardstick for ratios (optional)
//   TOOL is "NAME|STATUS|ARCHIVE|COMMAND ARGS...": STATUS the exit status
//   that means success, ARCHIVE (may be empty) a file linked into the fresh
//   folder as gamedata.db0, COMMAND run with that folder as its current one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "median.h"

namespace {

struct Tool {
    std::string name;
    int status = 0;
    std::string archive;
    std::vector<std::string> argv;
    std::vector<double> seconds;
    long peak_rss_kb = 0;
    int bad_status = 0;
};

struct Options {
    std::string work = "/tmp/db0bench/work";
    int rounds = 5;
    int warmup = 1;
    std::string cpus;
    double bytes = 0;
    double records = 0;
    bool final_sync = false;
    std::vector<std::string> evict;
    std::string title = "run";
    std::string ref;
    std::string floor;
};

bool parse_cpus(const std::string& list, cpu_set_t& set)
{
    CPU_ZERO(&set);
    std::stringstream ss(list);
    std::string part;
    while (std::getline(ss, part, ',')) {
        unsigned a = 0, b = 0;
        if (std::sscanf(part.c_str(), "%u-%u", &a, &b) == 2) {
        } else if (std::sscanf(part.c_str(), "%u", &a) == 1) {
            b = a;
        } else {
            return false;
        }
        for (unsigned c = a; c <= b; ++c)
            CPU_SET(c, &set);
    }
    return CPU_COUNT(&set) > 0;
}

Tool parse_tool(const std::string& line)
{
    Tool t;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (fields.size() < 3 && std::getline(ss, f, '|'))
        fields.push_back(f);
    std::string rest;
    std::getline(ss, rest);
    if (fields.size() != 3 || rest.empty()) {
        std::fprintf(stderr, "bench-runner: bad tool \"%s\"\n", line.c_str());
        std::exit(2);
    }
    t.name = fields[0];
    t.status = std::atoi(fields[1].c_str());
    t.archive = fields[2];
    std::stringstream words(rest);
    for (std::string w; words >> w;)
        t.argv.push_back(w);
    return t;
}

void run_quiet(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
}

void fresh_folder(const std::string& dir)
{
    run_quiet({"rm", "-rf", dir});
    ::sync();
    if (::mkdir(dir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "bench-runner: %s: %s\n", dir.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// Drops the file's pages from the page cache. It needs no privileges, and
// only clean pages go, which an archive's are after the sync before it.
void drop_from_cache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int err = fd < 0 ? errno : ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (err != 0) {
        std::fprintf(stderr, "bench-runner: evicting %s: %s\n", path.c_str(), std::strerror(err));
        std::exit(1);
    }
    ::close(fd);
}

// One timed run; returns seconds, fills rss and status.
double run_once(const Options& o, const Tool& t, const cpu_set_t* cpus, long& rss_kb, int& status)
{
    const std::string dir = o.work + "/run";
    fresh_folder(dir);
    for (const std::string& f : o.evict)
        drop_from_cache(f);
    if (!t.archive.empty() && ::symlink(t.archive.c_str(), (dir + "/gamedata.db0").c_str()) != 0) {
        std::fprintf(stderr, "bench-runner: link %s: %s\n", t.archive.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::vector<std::string> args = t.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string time_file = o.work + "/time";
    ::unlink(time_file.c_str());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("BENCH_TIME_FILE", time_file.c_str(), 1);
        if (cpus != nullptr)
            ::sched_setaffinity(0, sizeof *cpus, cpus);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    rusage ru{};
    while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    const auto exited = std::chrono::steady_clock::now();
    if (o.final_sync) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ::syncfs(fd);
        ::close(fd);
    }
    const auto stop = std::chrono::steady_clock::now();
    rss_kb = ru.ru_maxrss;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    double seconds = std::chrono::duration<double>(exited - start).count();
    if (std::FILE* f = std::fopen(time_file.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &seconds) != 1)
            seconds = std::chrono::duration<double>(exited - start).count();
        std::fclose(f);
    }
    return seconds + std::chrono::duration<double>(stop - exited).count();
}

// The median of the per-round ratios: each pair ran back to back.
double paired_ratio(const Tool& a, const Tool& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.seconds.size() && i < b.seconds.size(); ++i)
        r.push_back(a.seconds[i] / b.seconds[i]);
    return median(r);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<Tool> tools;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench-runner: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--work") o.work = value();
        else if (a == "--rounds") o.rounds = std::atoi(value().c_str());
        else if (a == "--warmup") o.warmup = std::atoi(value().c_str());
        else if (a == "--cpus") o.cpus = value();
        else if (a == "--bytes") o.bytes = std::atof(value().c_str());
        else if (a == "--records") o.records = std::atof(value().c_str());
        else if (a == "--final-sync") o.final_sync = true;
        else if (a == "--evict") o.evict.push_back(value());
        else if (a == "--title") o.title = value();
        else if (a == "--ref") o.ref = value();
        else if (a == "--floor") o.floor = value();
        else tools.push_back(parse_tool(a));
    }
    if (tools.empty()) {
        std::fprintf(stderr, "usage: bench-runner [options] NAME|STATUS|ARCHIVE|COMMAND...\n");
        return 2;
    }
    cpu_set_t set;
    const cpu_set_t* cpus = nullptr;
    if (!o.cpus.empty()) {
        if (!parse_cpus(o.cpus, set)) {
            std::fprintf(stderr, "bench-runner: bad --cpus %s\n", o.cpus.c_str());
            return 2;
        }
        cpus = &set;
    } else {
        sched_getaffinity(0, sizeof set, &set);
    }
    const int cores = CPU_COUNT(&set);
    ::mkdir(o.work.c_str(), 0755);

    for (int round = 0; round < o.warmup + o.rounds; ++round) {
        for (Tool& t : tools) {
            long rss = 0;
            int status = 0;
            const double s = run_once(o, t, cpus, rss, status);
            if (status != t.status)
                ++t.bad_status;
            if (round < o.warmup)
                continue;
            t.seconds.push_back(s);
            t.peak_rss_kb = std::max(t.peak_rss_kb, rss);
        }
    }
    run_quiet({"rm", "-rf", o.work + "/run"});
    ::sync();

    const Tool* ref = &tools[0];
    const Tool* floor = nullptr;
    for (const Tool& t : tools) {
        if (t.name == o.ref)
            ref = &t;
        if (t.name == o.floor)
            floor = &t;
    }
    std::printf("\n### %s: %d core%s, %d rounds after %d warm-up%s%s\n\n", o.title.c_str(), cores,
                cores == 1 ? "" : "s", o.rounds, o.warmup, o.final_sync ? ", final sync timed" : "",
                o.evict.empty() ? "" : ", archives evicted before every run");
    std::printf("| tool | median s | min s | max s | × %s | × %s | MB/s | peak RSS MiB |%s\n", ref->name.c_str(),
                floor ? floor->name.c_str() : "floor", o.records > 0 ? " µs/file |" : "");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|%s\n", o.records > 0 ? "---:|" : "");
    for (const Tool& t : tools) {
        const double med = median(t.seconds);
        const auto [mn, mx] = std::minmax_element(t.seconds.begin(), t.seconds.end());
        char floor_ratio[32] = "–";
        if (floor)
            std::snprintf(floor_ratio, sizeof floor_ratio, "%.2f", paired_ratio(t, *floor));
        std::printf("| %s%s | %.3f | %.3f | %.3f | %.2f | %s | %.0f | %.1f |", t.name.c_str(),
                    t.bad_status ? " (FAILED)" : "", med, *mn, *mx, paired_ratio(t, *ref), floor_ratio,
                    o.bytes > 0 && med > 0 ? o.bytes / 1e6 / med : 0.0, double(t.peak_rss_kb) / 1024.0);
        if (o.records > 0)
            std::printf(" %.2f |", med * 1e6 / o.records);
        std::printf("\n");
    }
    std::fflush(stdout);
    int failed = 0;
    for (const Tool& t : tools)
        if (t.bad_status)
            std::fprintf(stderr, "bench-runner: %s: unexpected exit status in %d run%s\n", t.name.c_str(),
                         t.bad_status, t.bad_status == 1 ? "" : "s"), ++failed;
    return failed ? 1 : 0;
}

// bench-floor: the least work that puts a tree on disk. It reads a plain
// (ustar) tar into memory, then, timed, writes its folders and files below
// the current folder with mkdirat, then openat + write + close per file from
// the bytes in memory, on N threads. Nothing is checked beyond what it takes
// to not crash: it is a yardstick, not a tool.
//
//   bench-floor [-j N] TAR        (N defaults to the usable cores)
//
// The timed part excludes reading the tar and starting the process; when
// BENCH_TIME_FILE is set, its seconds are written there for bench-runner.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
    int folder;              // index into the folder descriptors
    std::string name;        // last component
    const char* data;
    size_t size;
};

size_t octal(const char* p, size_t n)
{
    size_t v = 0;
    for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i)
        v = v * 8 + size_t(p[i] - '0');
    return v;
}

unsigned usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(CPU_COUNT(&set));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned jobs = usable_cores();
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
        jobs = unsigned(std::atoi(argv[arg + 1]));
        arg += 2;
    }
    if (arg + 1 != argc || jobs == 0) {
        std::fprintf(stderr, "usage: bench-floor [-j N] TAR\n");
        return 2;
    }
    const int fd = ::open(argv[arg], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror("bench-floor");
        return 1;
    }
    const size_t size = size_t(st.st_size);
    char* const tar = static_cast<char*>(std::malloc(size + 1));
    for (size_t got = 0; tar != nullptr && got < size;) {
        const ssize_t n = ::read(fd, tar + got, size - got);
        if (n <= 0) {
            std::perror("bench-floor: read");
            return 1;
        }
        got += size_t(n);
    }
    if (tar == nullptr) {
        std::perror("bench-floor");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();

    // Folders are created as their entries come (a tar lists a folder before
    // what it holds) and stay open, so every file is one openat away.
    std::unordered_map<std::string, int> folder_index{{"", 0}};
    std::vector<int> folder_fds{AT_FDCWD};
    std::vector<Entry> files;
    std::string long_name;
    for (size_t pos = 0; pos + 512 <= size;) {
        const char* h = tar + pos;
        if (h[0] == 0)
            break;
        const size_t len = octal(h + 124, 12);
        const char type = h[156];
        std::string path = std::string(h, strnlen(h, 100));
        if (!long_name.empty())
            path = std::move(long_name);
        else if (h[345] != 0 && type != 'L')
            path = std::string(h + 345, strnlen(h + 345, 155)) + "/" + path;
        long_name.clear();
        const char* data = h + 512;
        pos += 512 + (len + 511) / 512 * 512;
        if (type == 'L') {
            long_name.assign(data, strnlen(data, len));
            continue;
        }
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        const auto it = folder_index.find(parent);
        if (it == folder_index.end()) {
            std::fprintf(stderr, "bench-floor: %s: folder not listed before it\n", path.c_str());
            return 1;
        }
        if (type == '5') {
            const int parent_fd = folder_fds[size_t(it->second)];
            if (::mkdirat(parent_fd, leaf.c_str(), 0777) != 0 && errno != EEXIST) {
                std::perror("bench-floor: mkdirat");
                return 1;
            }
            const int dir = ::openat(parent_fd, leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) {
                std::perror("bench-floor: openat");
                return 1;
            }
            folder_index.emplace(path, int(folder_fds.size()));
            folder_fds.push_back(dir);
        } else if (type == '0' || type == 0) {
            files.push_back({it->second, leaf, data, len});
        }
    }

    // Batches of consecutive files of one folder, taken by whichever thread
    // is free: creating a file locks its folder, so threads do best in
    // different folders.
    constexpr size_t BATCH = 256;
    std::vector<size_t> starts;
    for (size_t i = 0; i < files.size(); ++i)
        if (starts.empty() || i - starts.back() == BATCH || files[i].folder != files[i - 1].folder)
            starts.push_back(i);
    starts.push_back(files.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (;;) {
            const size_t b = next.fetch_add(1);
            if (b + 1 >= starts.size())
                return;
            for (size_t i = starts[b]; i < starts[b + 1]; ++i) {
                const Entry& e = files[i];
                const int out = ::openat(folder_fds[size_t(e.folder)], e.name.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (out < 0) {
                    failed = true;
                    continue;
                }
                for (size_t done = 0; done < e.size;) {
                    const ssize_t n = ::write(out, e.data + done, e.size - done);
                    if (n <= 0) {
                        failed = true;
                        break;
                    }
                    done += size_t(n);
                }
                ::close(out);
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < jobs; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error& e) {
        // The threads that started and this one share the work.
        std::fprintf(stderr, "bench-floor: %zu of %u threads started: %s\n", pool.size() + 1, jobs, e.what());
    }
    work();
    for (auto& t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const char* path = std::getenv("BENCH_TIME_FILE")) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%.6f\n", seconds);
            std::fclose(f);
        }
    }
    if (failed) {
        std::fprintf(stderr, "bench-floor: some files could not be written\n");
        return 1;
    }
    return 0;
}

// The mount tests' helper (tests/mount_test.sh):
//
//   mount_probe can-mount DIR          exit 0 when a FUSE mount can be made
//                                      on DIR here (and unmade), else 77
//   mount_probe fixtures DIR           writes the fixture archives into DIR
//   mount_probe compare A B            walks both trees: types, sizes, bytes
//   mount_probe random-reads FILE REF THREADS READS SIZE
//                                      reads FILE at random offsets on
//                                      THREADS threads, against REF
//   mount_probe read-together DIR REF THREADS
//                                      for every file below REF, THREADS
//                                      threads read DIR's one whole at the
//                                      same moment, then stat it: bytes
//                                      and sizes against REF's
//
// can-mount uses libfuse alone, so that a broken db0 mount fails its tests
// instead of passing for a machine where FUSE can't mount.
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "support/unique_fd.h"
#include "support/block_at_the_end.h"
#include "support/test_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace db0;
using db0::test::bytes;
using db0::test::compressible;
using db0::test::noise;

constexpr int SKIP = 77;

bool in_mount_table(const std::string& dir)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point == dir)
            return true;
    return false;
}

int can_mount(const std::string& dir)
{
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr)
        return SKIP;
    fuse_set_log_func([](enum fuse_log_level, const char*, va_list) {});
    const char* argv[] = {"mount_probe", "-o", "ro,subtype=db0probe"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse_lowlevel_ops ops = {};
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    if (se == nullptr)
        return SKIP;
    int status = SKIP;
    if (fuse_session_mount(se, real) == 0) {
        if (in_mount_table(real))
            status = 0;
        fuse_session_unmount(se);
        if (in_mount_table(real))
            status = 1;  // left behind: that is a failure of its own
    }
    fuse_session_destroy(se);
    return status;
}

void write_bytes(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

int fixtures(const fs::path& dir)
{
    fs::create_directories(dir);
    {
        // Many records in nested folders, stored and LZO1X, a few empty.
        ArchiveBuilder b;
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "area" + std::to_string(i % 40) + "\\zone" + std::to_string(i % 7) + "\\item" +
                                     std::to_string(i) + (i % 3 == 0 ? ".bin" : ".txt");
            const size_t size = size_t(i * 37 % 9000);
            if (i % 3 == 0)
                b.add_file(name, noise(size, uint32_t(i)));
            else
                b.add_file(name, compressible(size), CompressionLevel::fast);
        }
        b.add_file("area0\\empty\\", {});
        write_bytes(dir / "many.db0", b.finish());
    }
    {
        // A 16 MiB LZO1X record and a 16 MiB stored one.
        ArchiveBuilder b;
        Bytes text = compressible(16 << 20);
        const Bytes spice = noise(1 << 20, 7);
        std::copy(spice.begin(), spice.end(), text.begin() + (4 << 20));
        b.add_file("big\\packed.csv", text, CompressionLevel::fast);
        b.add_file("big\\stored.bin", noise(16 << 20, 3));
        write_bytes(dir / "big.db0", b.finish());
    }
    {
        // Damage of every kind a mount serves as extraction writes it.
        const Bytes packed = lzo1x_compress(compressible(3000), CompressionLevel::fast);
        // Long enough that reading its start does not reach its end.
        const Bytes long_packed = lzo1x_compress(compressible(1 << 20), CompressionLevel::fast);
        ArchiveBuilder b;
        b.add_file("a", bytes("file a"));
        b.add_file("a\\lost.txt", bytes("lost"));
        b.add_file("f\\g.txt", bytes("g"));
        b.add_file("f", bytes("lost"));
        b.add_file("x.txt", bytes("first"));
        b.add_file("x.txt", bytes("second"));
        b.add_file("..\\evil.txt", bytes("refused"));
        b.add_file("c:d", bytes("refused"));
        b.add_file(std::string(300, 'n'), bytes("too long"));
        b.add_record({"skipped.txt", 0, 5, 5});
        b.add_record({"short.csv", b.append_bytes(long_packed), 3 << 20, uint32_t(long_packed.size())});
        const Bytes half(packed.begin(), packed.begin() + long(packed.size() / 2));
        b.add_record({"half.csv", b.append_bytes(half), 3000, uint32_t(half.size())});
        const Bytes image = test::with_block_at_the_end(b, "cut.bin", bytes("0123456789"), 100000, 100000);
        if (image.empty())
            return 1;
        write_bytes(dir / "damaged.db0", image);
    }
    {
        // LZO1X records claiming 3.5 GiB whose blocks lie wholly past the
        // end of the file: each expands to nothing, and is read by many at
        // once before anyone knows that. One sound record beside them.
        ArchiveBuilder b;
        b.add_file("sound.csv", compressible(300000), CompressionLevel::fast);
        for (uint32_t i = 0; i < 24; ++i)
            b.add_record({"lost\\" + std::to_string(i) + ".csv", 0xF0000000u + 4096 * i, 3761701023u, 5000});
        write_bytes(dir / "lost.db0", b.finish());
    }
    return 0;
}

// Type, size and bytes of everything below a root, by relative path.
struct Entry {
    char type = '?';
    uint64_t size = 0;
};

std::map<std::string, Entry> walk(const fs::path& root)
{
    std::map<std::string, Entry> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto st = it->symlink_status();
        Entry e;
        e.type = fs::is_directory(st) ? 'd' : fs::is_regular_file(st) ? 'f' : fs::is_symlink(st) ? 'l' : 'o';
        if (e.type == 'f')
            e.size = fs::file_size(it->path());
        out[fs::relative(it->path(), root).string()] = e;
    }
    return out;
}

bool same_bytes(const fs::path& a, const fs::path& b)
{
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa.valid() || !fb.valid())
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        ssize_t nb = 0;
        // The other side is read to the same length, as reads may be short.
        while (nb < na) {
            const ssize_t n = ::read(fb.get(), bb.data() + nb, size_t(na - nb));
            if (n <= 0)
                return false;
            nb += n;
        }
        if (na < 0)
            return false;
        if (na == 0)
            return ::read(fb.get(), bb.data(), 1) == 0;
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            return false;
    }
}

int compare(const fs::path& a, const fs::path& b)
{
    const auto wa = walk(a);
    const auto wb = walk(b);
    int differences = 0;
    for (const auto& [path, e] : wa) {
        const auto it = wb.find(path);
        if (it == wb.end()) {
            std::printf("only in %s: %s\n", a.c_str(), path.c_str());
            ++differences;
        } else if (it->second.type != e.type || it->second.size != e.size) {
            std::printf("differs: %s: %c %llu against %c %llu\n", path.c_str(), e.type,
                        static_cast<unsigned long long>(e.size), it->second.type,
                        static_cast<unsigned long long>(it->second.size));
            ++differences;
        } else if (e.type == 'f' && !same_bytes(a / path, b / path)) {
            std::printf("bytes differ: %s\n", path.c_str());
            ++differences;
        }
    }
    for (const auto& [path, e] : wb)
        if (wa.find(path) == wa.end()) {
            std::printf("only in %s: %s\n", b.c_str(), path.c_str());
            ++differences;
        }
    std::printf("%zu entries compared, %d differences\n", wa.size(), differences);
    return differences == 0 ? 0 : 1;
}

int random_reads(const std::string& file, const std::string& ref, unsigned threads, unsigned reads, size_t size)
{
    UniqueFd reference(::open(ref.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!reference.valid() || ::fstat(reference.get(), &st) != 0 || st.st_size == 0) {
        std::fprintf(stderr, "mount_probe: %s: %s\n", ref.c_str(), std::strerror(errno));
        return 1;
    }
    const auto length = uint64_t(st.st_size);
    std::atomic<unsigned> wrong = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // One descriptor per thread, as separate programs would have.
            UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            std::mt19937_64 rng(t + 1);
            std::vector<char> got(size), want(size);
            for (unsigned i = 0; i < reads; ++i) {
                const uint64_t off = rng() % length;
                const ssize_t n = ::pread(in.get(), got.data(), size, off_t(off));
                const ssize_t m = ::pread(reference.get(), want.data(), size, off_t(off));
                if (n != m || n < 0 || std::memcmp(got.data(), want.data(), size_t(n)) != 0)
                    ++wrong;
            }
        });
    for (auto& t : pool)
        t.join();
    std::printf("%u reads on %u threads, %u wrong\n", threads * reads, threads, wrong.load());
    return wrong == 0 ? 0 : 1;
}

// What a reader sees of `file`: its bytes read whole (at most `limit`,
// beyond which it is wrong anyway) and its size once read.
struct Seen {
    std::vector<char> bytes;
    int64_t size_after = -1;
    bool failed = false;
};

Seen read_whole(const fs::path& file, size_t limit)
{
    Seen s;
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        s.failed = true;
        return s;
    }
    std::vector<char> chunk(128 * 1024);
    while (s.bytes.size() < limit) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0) {
            s.failed = true;
            return s;
        }
        if (n == 0)
            break;
        s.bytes.insert(s.bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    struct stat st;
    if (::fstat(in.get(), &st) == 0)
        s.size_after = st.st_size;
    return s;
}

int read_together(const fs::path& dir, const fs::path& ref, unsigned threads)
{
    unsigned files = 0, wrong = 0;
    for (const auto& e : fs::recursive_directory_iterator(ref)) {
        if (!e.is_regular_file())
            continue;
        const fs::path rel = fs::relative(e.path(), ref);
        std::ifstream r(e.path(), std::ios::binary);
        const std::vector<char> want((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
        std::vector<Seen> seen(threads);
        std::atomic<unsigned> ready = 0;
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                seen[t] = read_whole(dir / rel, want.size() + (4 << 20));
            });
        for (auto& t : pool)
            t.join();
        ++files;
        for (unsigned t = 0; t < threads; ++t) {
            const Seen& s = seen[t];
            if (s.failed || s.bytes != want || s.size_after != int64_t(want.size())) {
                std::printf("%s, reader %u: %zu bytes read (%s), size %lld after; %zu bytes wanted\n", rel.c_str(),
                            t, s.bytes.size(), s.bytes == want ? "right" : "wrong",
                            static_cast<long long>(s.size_after), want.size());
                ++wrong;
            }
        }
    }
    std::printf("%u files read by %u threads at once, %u readers wrong\n", files, threads, wrong);
    return files != 0 && wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "can-mount")
        return can_mount(a[1]);
    if (a.size() == 2 && a[0] == "fixtures")
        return fixtures(a[1]);
    if (a.size() == 3 && a[0] == "compare")
        return compare(a[1], a[2]);
    if (a.size() == 4 && a[0] == "read-together")
        return read_together(a[1], a[2], unsigned(std::stoul(a[3])));
    if (a.size() == 6 && a[0] == "random-reads")
        return random_reads(a[1], a[2], unsigned(std::stoul(a[3])), unsigned(std::stoul(a[4])), std::stoul(a[5]));
    std::fprintf(stderr, "usage: mount_probe can-mount DIR | fixtures DIR | compare A B | "
                         "random-reads FILE REF THREADS READS SIZE | read-together DIR REF THREADS\n");
    return 2;
}

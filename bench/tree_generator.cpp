// bench-tree: writes a synthetic game-like tree from a fixed seed, so that
// every tool in the benchmark unpacks exactly the same files.
//
//   bench-tree quick|full|assets|tiny|middling|large FOLDER [FILES]   writes FOLDER/gamedata/...
//
// quick: ~2,000 files, ~100 MB; full: ~50,000 files, ~2 GB; assets: ~50,000
// files, ~2 GB, of which 12 are large assets of 20 to 100 MiB; tiny:
// 200,000 files of 0..512 bytes; middling: 2,000 files of 0.1 to 1.4 MiB,
// ~1.6 GB; large: 40 files of 4 to 32 MiB, ~0.7 GB. FILES changes the
// count. Folders are 2 to 5 deep with 20 to 500 files each; sizes are
// log-normal between 100 B and 16 MiB (tiny, middling and large: even
// between their bounds); about half the bytes are text-like records (they
// compress well), the rest random (they don't).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// splitmix64: fast, and the same stream on every machine.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    double normal()
    {
        const double u1 = unit() + 1e-300, u2 = unit();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

struct Shape {
    size_t files;
    double log_mu, log_sigma;  // of the size in bytes
    size_t min_size, max_size;
    // Files spread evenly through the tree whose sizes are drawn uniformly
    // from [asset_min, asset_max] instead: what a game's largest textures,
    // videos and sound banks are, and what holds the most memory at once.
    size_t assets = 0;
    size_t asset_min = 0, asset_max = 0;
};

constexpr size_t MIB = size_t(1) << 20;

bool shape_for(const std::string& kind, Shape& s)
{
    if (kind == "quick")
        s = {2000, 8.75, 2.0, 100, 16 * MIB};
    else if (kind == "full")
        s = {50000, 8.6, 2.0, 100, 16 * MIB};
    else if (kind == "assets")
        s = {50000, 8.3, 2.0, 100, 16 * MIB, 12, 20 * MIB, 100 * MIB};
    else if (kind == "tiny")
        s = {200000, 0.0, 0.0, 0, 512};
    else if (kind == "middling")
        s = {2000, 0.0, 0.0, MIB / 10, MIB * 14 / 10};
    else if (kind == "large")
        s = {40, 0.0, 0.0, 4 * MIB, 32 * MIB};
    else
        return false;
    return true;
}

size_t draw_size(Rng& rng, const Shape& s, size_t index)
{
    const size_t every = s.assets == 0 ? 0 : std::max<size_t>(1, s.files / s.assets);
    if (every != 0 && index % every == every / 2)
        return s.asset_min + size_t(rng.below(s.asset_max - s.asset_min + 1));
    if (s.log_sigma == 0.0)
        return s.min_size + size_t(rng.below(s.max_size - s.min_size + 1));
    const double x = std::exp(s.log_mu + s.log_sigma * rng.normal());
    if (x < double(s.min_size))
        return s.min_size;
    if (x > double(s.max_size))
        return s.max_size;
    return size_t(x);
}

void fill_random(Rng& rng, std::string& out, size_t n)
{
    out.resize(n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(&out[i], &v, 8);
    }
    for (uint64_t v = rng.next(); i < n; ++i, v >>= 8)
        out[i] = char(v);
}

// Repeated records as game data tables have them: the same fields, a few
// words from a small vocabulary, numbers that vary.
void fill_records(Rng& rng, std::string& out, size_t n)
{
    static const char* const WORDS[] = {"goblin", "sword",  "castle", "potion", "shield", "dragon",
                                        "forest", "arrow",  "knight", "scroll", "tower",  "river",
                                        "cave",   "helmet", "ogre",   "lantern"};
    out.clear();
    out.reserve(n + 128);
    char line[160];
    while (out.size() < n) {
        const int len = std::snprintf(line, sizeof line, "id=%06u;name=%s_%s;hp=%u;pos=%u.%02u,%u.%02u;flags=0x%04x\n",
                                      unsigned(rng.below(1000000)), WORDS[rng.below(16)], WORDS[rng.below(16)],
                                      unsigned(rng.below(500)), unsigned(rng.below(4096)), unsigned(rng.below(100)),
                                      unsigned(rng.below(4096)), unsigned(rng.below(100)), unsigned(rng.below(16)));
        out.append(line, size_t(len));
    }
    out.resize(n);
}

bool write_file(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

bool make_folder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

int main(int argc, char** argv)
{
    Shape shape;
    if (argc < 3 || argc > 4 || !shape_for(argv[1], shape)) {
        std::fprintf(stderr, "usage: bench-tree quick|full|assets|tiny|middling|large FOLDER [FILES]\n");
        return 2;
    }
    if (argc == 4)
        shape.files = size_t(std::strtoull(argv[3], nullptr, 10));
    Rng rng{0xDB0DB0u};
    const std::string root = std::string(argv[2]) + "/gamedata";
    if (!make_folder(argv[2]) || !make_folder(root)) {
        std::fprintf(stderr, "bench-tree: %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    static const char* const AREAS[] = {"maps", "sound", "tex", "models", "text", "fx", "ui", "anim"};
    uint64_t bytes_total = 0, bytes_text = 0, bytes_random = 0;
    size_t files = 0, folders = 0;
    std::string contents;
    while (files < shape.files) {
        // A leaf folder 2 to 5 deep; its parents are created on the way.
        const unsigned depth = 2 + unsigned(rng.below(4));
        std::string folder = root;
        for (unsigned d = 0; d < depth; ++d) {
            folder += '/';
            folder += AREAS[rng.below(8)];
            folder += std::to_string(rng.below(d == 0 ? 4 : 12));
            if (!make_folder(folder)) {
                std::fprintf(stderr, "bench-tree: %s: %s\n", folder.c_str(), std::strerror(errno));
                return 1;
            }
        }
        ++folders;
        const size_t count = std::min<size_t>(20 + rng.below(481), shape.files - files);
        for (size_t k = 0; k < count; ++k) {
            const size_t size = draw_size(rng, shape, files);
            // Whichever kind is behind gets the next file, so the halves
            // stay even however the sizes fall.
            const bool text = bytes_text <= bytes_random;
            if (text)
                fill_records(rng, contents, size);
            else
                fill_random(rng, contents, size);
            (text ? bytes_text : bytes_random) += size;
            bytes_total += size;
            char name[32];
            std::snprintf(name, sizeof name, "/obj%05zu.%s", files, text ? "tbl" : "bin");
            if (!write_file(folder + name, contents)) {
                std::fprintf(stderr, "bench-tree: %s%s: %s\n", folder.c_str(), name, std::strerror(errno));
                return 1;
            }
            ++files;
        }
    }
    std::printf("%zu files in %zu leaf folders, %llu bytes (%llu text-like, %llu random)\n", files, folders,
                (unsigned long long)bytes_total, (unsigned long long)bytes_text,
                (unsigned long long)bytes_random);
    return 0;
}

// bench-lzo1x: the fast LZO1X decoder against liblzo2's, on the blocks of
// real archives, on one core.
//
//   bench-lzo1x [--rounds N] [--cpu C] ARCHIVE...
//
// Loads every LZO1X block of the archives into memory, checks that both
// decoders give the same bytes for each, then times, round after round and
// alternating, lzo1x_decompress_safe, lzo1x_decompress (unchecked) and the
// fast decoder over all blocks. Prints the median output MB/s of each and
// the median of the per-round ratios to the safe decoder. Pinned to core C
// (default: the first core this process may use).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sched.h>
#include <string>
#include <vector>

#include "format/archive_stream.h"
#include "format/directory_loader.h"
#include "common/heap_buffer.h"
#include "lzo1x/lzo1x_decoder.h"
#include "median.h"

namespace {

struct Block {
    std::vector<uint8_t> in;
    size_t out_len;
};

bool load_blocks(const std::string& path, std::vector<Block>& blocks)
{
    int error = 0;
    const db0::ArchiveStream archive = db0::ArchiveStream::open(db0::platform::Folder::current(), path, error);
    if (!archive.valid()) {
        std::fprintf(stderr, "bench-lzo1x: %s: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    bool ok = true;
    const db0::LoadedDirectory dir = db0::load_directory(archive, [&](std::string_view what, std::string reason) {
        std::fprintf(stderr, "bench-lzo1x: %s: %.*s: %s\n", path.c_str(), int(what.size()), what.data(),
                     reason.c_str());
        ok = false;
    });
    if (!ok)
        return false;
    db0::walk_directory(dir.bytes.span(), [&](const db0::DirectoryRecord& rec) {
        if (rec.is_stored() || rec.data_offset == 0)
            return true;
        Block b{std::vector<uint8_t>(rec.stored_size), rec.file_size};
        if (archive.read_at(rec.data_offset, b.in.data(), b.in.size()).got == b.in.size())
            blocks.push_back(std::move(b));
        return true;
    });
    return true;
}

using Decode = bool (*)(const Block&, uint8_t*);

bool lib_safe(const Block& b, uint8_t* out)
{
    lzo_uint len = b.out_len;
    return lzo1x_decompress_safe(b.in.data(), b.in.size(), out, &len, nullptr) == LZO_E_OK && len == b.out_len;
}

bool lib_unchecked(const Block& b, uint8_t* out)
{
    lzo_uint len = b.out_len;
    return lzo1x_decompress(b.in.data(), b.in.size(), out, &len, nullptr) == LZO_E_OK && len == b.out_len;
}

bool fast(const Block& b, uint8_t* out)
{
    return db0::lzo1x_decode_exact(b.in.data(), b.in.size(), out, b.out_len);
}

double time_all(Decode decode, const std::vector<Block>& blocks, uint8_t* out)
{
    const auto start = std::chrono::steady_clock::now();
    for (const Block& b : blocks)
        if (!decode(b, out))
            std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 41;
    int cpu = -1;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--cpu" && i + 1 < argc)
            cpu = std::atoi(argv[++i]);
        else
            paths.push_back(a);
    }
    if (paths.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: bench-lzo1x [--rounds N] [--cpu C] ARCHIVE...\n");
        return 2;
    }
    cpu_set_t set;
    if (cpu < 0 && sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
            if (CPU_ISSET(c, &set))
                cpu = c;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    lzo_init();

    std::vector<Block> blocks;
    for (const std::string& p : paths)
        if (!load_blocks(p, blocks))
            return 1;
    if (blocks.empty()) {
        std::fprintf(stderr, "bench-lzo1x: no LZO1X blocks\n");
        return 1;
    }
    size_t largest = 0;
    double in_bytes = 0, out_bytes = 0;
    for (const Block& b : blocks) {
        largest = std::max(largest, b.out_len);
        in_bytes += double(b.in.size());
        out_bytes += double(b.out_len);
    }
    // One output buffer for all: the blocks of a run land in the same,
    // cache-warm place, as a worker's reused buffer does.
    std::vector<uint8_t> expected(largest), got(largest);
    for (const Block& b : blocks) {
        if (!lib_safe(b, expected.data()) || !fast(b, got.data()) ||
            std::memcmp(expected.data(), got.data(), b.out_len) != 0) {
            std::fprintf(stderr, "bench-lzo1x: the decoders disagree on a block\n");
            return 1;
        }
    }

    struct Row {
        const char* name;
        Decode decode;
        std::vector<double> seconds;
    } rows[] = {{"lzo1x_decompress_safe", lib_safe, {}},
                {"lzo1x_decompress (unchecked)", lib_unchecked, {}},
                {"fast decoder", fast, {}}};
    for (int r = 0; r < rounds + 1; ++r)
        for (Row& row : rows) {
            const double s = time_all(row.decode, blocks, got.data());
            if (r > 0)  // the first round is a warm-up
                row.seconds.push_back(s);
        }

    std::printf("\n### LZO1X decoders, 1 core: %zu blocks, %.0f bytes in, %.0f bytes out, median of %d rounds\n\n",
                blocks.size(), in_bytes, out_bytes, rounds);
    std::printf("| decoder | median s | output MB/s | × lzo1x_decompress_safe |\n|---|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::vector<double> ratios;
        for (size_t i = 0; i < row.seconds.size(); ++i)
            ratios.push_back(rows[0].seconds[i] / row.seconds[i]);
        const double med = median(row.seconds);
        std::printf("| %s | %.4f | %.0f | %.2f |\n", row.name, med, out_bytes / 1e6 / med, median(ratios));
    }
    return 0;
}

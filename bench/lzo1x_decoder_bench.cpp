// bench-lzo1x: the fast LZO1X decoder against liblzo2's, on the blocks of
// real archives, on one core.
//
//   bench-lzo1x [--rounds N] [--cpu C] [--streams WINDOW/INPUT,...] ARCHIVE...
//
// Loads every LZO1X block of the archives into memory, checks that both
// decoders give the same bytes for each, then times, round after round and
// alternating, lzo1x_decompress_safe, lzo1x_decompress (unchecked), the
// fast decoder over all blocks, and the stream through each window and
// input buffer given in KiB (default 256/64), reading its input from the
// block in memory and handing its pieces to a sink that reads their first
// byte. Prints the median output MB/s of each and the median of the
// per-round ratios to the safe decoder. Pinned to core C (default: the
// first core this process may use).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <span>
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

struct StreamSize {
    size_t window;
    size_t input;
};

// The stream's buffers, page-aligned as extraction's are.
struct StreamBuffers {
    std::vector<uint8_t> storage;
    std::span<uint8_t> window, input;
    explicit StreamBuffers(StreamSize s) : storage(s.window + s.input + 8192)
    {
        uint8_t* p = storage.data();
        p += (4096 - reinterpret_cast<uintptr_t>(p) % 4096) % 4096;
        window = {p, s.window};
        input = {p + s.window + (4096 - s.window % 4096) % 4096, s.input};
    }
};

volatile uint8_t sink_byte;

bool streamed(const Block& b, StreamBuffers& buffers)
{
    size_t read = 0;
    db0::Lzo1xStream stream(b.in.size(), b.out_len, buffers.window, buffers.input);
    const auto status = stream.run(
        [&](uint8_t* dst, size_t room) {
            std::memcpy(dst, b.in.data() + read, room);
            read += room;
            return room;
        },
        [](const uint8_t* data, size_t) { sink_byte = data[0]; });
    return status == db0::Lzo1xStream::Status::accepted;
}

template <typename F>
double time_all(const std::vector<Block>& blocks, F decode)
{
    const auto start = std::chrono::steady_clock::now();
    for (const Block& b : blocks)
        if (!decode(b))
            std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 41;
    int cpu = -1;
    std::vector<std::string> paths;
    std::vector<StreamSize> streams;
    bool sizes_ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--cpu" && i + 1 < argc)
            cpu = std::atoi(argv[++i]);
        else if (a == "--streams" && i + 1 < argc)
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                const size_t w = std::strtoul(p, &end, 10);
                sizes_ok = sizes_ok && *end == '/';
                const size_t in = sizes_ok ? std::strtoul(end + 1, &end, 10) : 0;
                streams.push_back({w << 10, in << 10});
                sizes_ok = sizes_ok && (*end == ',' || *end == '\0');
                p = *end == ',' ? end + 1 : end;
                if (!sizes_ok)
                    break;
            }
        else
            paths.push_back(a);
    }
    if (paths.empty() || rounds < 1 || !sizes_ok) {
        std::fprintf(stderr, "usage: bench-lzo1x [--rounds N] [--cpu C] [--streams WINDOW/INPUT,...] ARCHIVE...\n");
        return 2;
    }
    if (streams.empty())
        streams.push_back({size_t(256) << 10, size_t(64) << 10});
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
        std::string name;
        std::function<bool(const Block&)> decode;
        std::vector<double> seconds;
    };
    uint8_t* const out = got.data();
    std::vector<Row> rows = {{"lzo1x_decompress_safe", [&](const Block& b) { return lib_safe(b, out); }, {}},
                             {"lzo1x_decompress (unchecked)", [&](const Block& b) { return lib_unchecked(b, out); }, {}},
                             {"fast decoder", [&](const Block& b) { return fast(b, out); }, {}}};
    std::vector<std::unique_ptr<StreamBuffers>> buffers;
    for (const StreamSize& size : streams) {
        buffers.push_back(std::make_unique<StreamBuffers>(size));
        StreamBuffers& sb = *buffers.back();
        rows.push_back({"stream, window " + std::to_string(size.window >> 10) + " KiB, input " +
                            std::to_string(size.input >> 10) + " KiB",
                        [&sb](const Block& b) { return streamed(b, sb); },
                        {}});
    }
    for (int r = 0; r < rounds + 1; ++r)
        for (Row& row : rows) {
            const double s = time_all(blocks, row.decode);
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
        std::printf("| %s | %.4f | %.0f | %.2f |\n", row.name.c_str(), med, out_bytes / 1e6 / med, median(ratios));
    }
    return 0;
}

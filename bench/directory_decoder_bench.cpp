// The directory coding on a directory shaped like a real game's: 200,000
// records in a few hundred folders, names that share long prefixes with the
// record before, offsets that grow, sizes that vary. The decoder reports
// the decoded bytes per second and the coded symbols (literals and matches)
// per second; the encoder, what db0 update and compact spend on a new
// directory, its time for 50,000 and 200,000 records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "direncode/directory_encoder.h"
#include "dirdecode/directory_decoder.h"
#include "direncode/match_finder.h"
#include "direncode/symbol_writer.h"

namespace {

constexpr size_t RECORDS = 200000;

// A fixed seed makes every run build the same directory, so results can be compared between runs.
// The state wraps modulo 2^64, and next() returns its top 31 bits because the low bits of such a
// generator repeat after short periods.
struct Lcg {
    uint64_t s = 0xDB0;
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
};

std::vector<uint8_t> game_directory(size_t count = RECORDS)
{
    static const char* const AREAS[] = {"maps", "sound", "tex", "models", "text", "fx", "ui", "anim"};
    Lcg rng;
    std::vector<db0::RecordFields> records;
    // This empty record counts towards records.size(), so the loop ends with count + 1 entries and
    // the numbered names begin at obj000001.
    records.push_back({});
    uint32_t offset = 8;
    std::string folder;
    size_t left_in_folder = 0;
    while (records.size() <= count) {
        if (left_in_folder == 0) {
            folder.clear();
            const unsigned depth = 2 + rng.next() % 4;
            for (unsigned d = 0; d < depth; ++d)
                folder += std::string(AREAS[rng.next() % 8]) + std::to_string(rng.next() % 12) + "\\";
            // Gives 20 to 500 records to a folder before a new path is drawn.
            left_in_folder = 20 + rng.next() % 481;
        }
        --left_in_folder;
        char name[32];
        const bool text = rng.next() % 2;
        std::snprintf(name, sizeof name, "obj%06zu.%s", records.size(), text ? "tbl" : "bin");
        // The exponent runs evenly from 4 to just under 8, so sizes go from 54 to about 2969
        // bytes, with small ones more common. A draw of 500 gives exp(6), which is 403, and a
        // "tbl" record then stores 403 / 3 + 1 = 135.
        const auto size = uint32_t(std::exp(6.0 + 2.0 * (double(rng.next() % 1000) / 1000.0 * 2.0 - 1.0)));
        const uint32_t stored = text ? size / 3 + 1 : size;
        records.push_back({folder + name, offset, size, stored});
        offset += stored;
    }
    return db0::serialize_directory(records);
}

// Codes the directory as encode_directory does, counting the symbols.
std::vector<uint8_t> encode_counting(const std::vector<uint8_t>& input, uint64_t& symbols)
{
    // The input is placed after a full window of preset bytes, so that matches at its very start
    // have history to refer to. Coding therefore begins at WINDOW_SIZE, not 0.
    std::vector<uint8_t> text(db0::WINDOW_SIZE + input.size());
    std::fill(text.begin(), text.begin() + db0::MAX_MATCH, uint8_t(0));
    std::fill(text.begin() + db0::MAX_MATCH, text.begin() + db0::WINDOW_SIZE, db0::WINDOW_FILL);
    std::copy(input.begin(), input.end(), text.begin() + db0::WINDOW_SIZE);
    db0::SymbolWriter writer;
    db0::MatchFinder finder(text, 128);
    size_t pos = db0::WINDOW_SIZE;
    db0::Match m = finder.find(pos);
    while (pos < text.size()) {
        // A match below the maximum length is held back while the next position is tried. With
        // length 5 here and 7 one byte later, this byte goes out as a literal and the longer match
        // becomes the candidate, without a second search. On a tie the earlier match is kept.
        if (m.length != 0 && m.length < db0::MAX_MATCH) {
            const db0::Match next = finder.find(pos + 1);
            if (next.length > m.length) {
                writer.literal(text[pos++]);
                m = next;
                continue;
            }
        }
        if (m.length == 0) {
            writer.literal(text[pos++]);
        } else {
            writer.match(m.length, m.distance);
            pos += m.length;
        }
        // After the last symbol this searches at text.size(), before the loop condition is tested,
        // so the finder has to accept that position.
        m = finder.find(pos);
    }
    symbols = writer.symbols();
    return writer.finish();
}

// Member order matters: stream's initializer reads directory and fills symbols. If symbols were
// declared after stream, its own initializer would reset the count to 0.
struct Fixture {
    std::vector<uint8_t> directory = game_directory();
    uint64_t symbols = 0;
    std::vector<uint8_t> stream = encode_counting(directory, symbols);
};

const Fixture& fixture()
{
    // Built on the first call only, which the decode benchmark makes before its timed loop.
    static const Fixture f;
    return f;
}

void BM_DecodeGameDirectory(benchmark::State& state)
{
    const Fixture& f = fixture();
    db0::HeapBuffer out = db0::HeapBuffer::allocate(f.directory.size());
    for (auto _ : state) {
        // Input and decoder state start anew in each iteration, so their setup is timed, while the
        // output buffer is reused.
        db0::MemoryInput in(f.stream);
        db0::DecoderState decoder{};
        db0::decode_directory_into(decoder, in, out.span());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Compares what the last iteration left in the buffer, outside the timing.
    if (!std::equal(f.directory.begin(), f.directory.end(), out.data()))
        state.SkipWithError("decoded bytes differ from the directory");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.directory.size()));
    // kIsRate divides by the measured time, hence the total over all iterations.
    state.counters["symbols/s"] =
        benchmark::Counter(double(f.symbols) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dir_MB"] = double(f.directory.size()) / 1e6;
    state.counters["stream_MB"] = double(f.stream.size()) / 1e6;
}
BENCHMARK(BM_DecodeGameDirectory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EncodeGameDirectory(benchmark::State& state)
{
    const std::vector<uint8_t> directory = game_directory(size_t(state.range(0)));
    size_t coded = 0;
    for (auto _ : state) {
        // The timing includes allocating and freeing the returned stream.
        const std::vector<uint8_t> stream = db0::encode_directory(directory);
        coded = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    // Throughput is counted in uncoded directory bytes, not stream bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(directory.size()));
    state.counters["dir_MB"] = double(directory.size()) / 1e6;
    state.counters["stream_MB"] = double(coded) / 1e6;
}

BENCHMARK(BM_EncodeGameDirectory)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// bench-pack-pipeline: runs db0 pack's compression over a folder as pack
// does (its files in record order, taken in turn by one writer that drops
// them) and says where the time went: how long the workers waited for a
// file they could take up, how long the writer waited for the next one,
// and the most memory the files held.
//
//   bench-pack-pipeline FOLDER [fast|best] [THREADS] [BUDGET_MIB]
//
// One line of key=value pairs on stdout. THREADS defaults to the usable
// cores, BUDGET_MIB to pack's own budget.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pack/compression_pipeline.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace {

class Quiet : public db0::PackReport {
public:
    void warning(std::string_view, std::string_view, std::string_view) override {}
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        std::fprintf(stderr, "bench-pack-pipeline: %.*s: %.*s: %.*s\n", int(subject.size()), subject.data(),
                     int(what.size()), what.data(), int(reason.size()), reason.data());
    }
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::nanoseconds t)
{
    return std::chrono::duration<double>(t).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: bench-pack-pipeline FOLDER [fast|best] [THREADS] [BUDGET_MIB]\n");
        return 2;
    }
    const bool best = argc > 2 && std::string_view(argv[2]) == "best";
    const unsigned threads = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : db0::platform::usable_cores();
    const uint64_t budget =
        argc > 4 ? uint64_t(std::strtoull(argv[4], nullptr, 10)) << 20 : db0::COMPRESSION_MEMORY_BUDGET;

    int error = 0;
    const db0::platform::Folder root = db0::platform::open_folder(argv[1], {.list = true}, error);
    if (!root.valid()) {
        std::fprintf(stderr, "bench-pack-pipeline: %s: %s\n", argv[1], db0::platform::error_text(error).c_str());
        return 1;
    }
    Quiet report;
    db0::ScanOptions scan;
    scan.shown_root = argv[1];
    std::vector<db0::PackEntry> entries;
    if (!db0::scan_tree(root, scan, report, entries))
        return 1;
    std::sort(entries.begin(), entries.end(),
              [](const db0::PackEntry& a, const db0::PackEntry& b) { return a.name < b.name; });
    uint64_t bytes = 0;
    for (const db0::PackEntry& e : entries)
        bytes += e.size;

    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    uint64_t kept = 0;
    db0::CompressionPipeline::Figures figures;
    unsigned started = 0;
    {
        db0::CompressionPipeline pipeline(root, entries, false,
                                          best ? db0::CompressionLevel::best : db0::CompressionLevel::fast, threads,
                                          budget);
        started = std::max(pipeline.threads_started(), 1u);
        for (size_t i = 0; i < entries.size(); ++i)
            kept += pipeline.take(i).bytes().size();
        figures = pipeline.figures();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("files=%zu bytes=%llu kept=%llu threads=%u wall_s=%.2f cpu_s=%.1f cpu_use=%.3f "
                "workers_waited_share=%.3f writer_waited_s=%.2f peak_memory_mib=%.1f budget_mib=%llu\n",
                entries.size(), (unsigned long long)bytes, (unsigned long long)kept, started, wall, cpu,
                cpu / wall / started, seconds(figures.workers_waited) / wall / started, seconds(figures.writer_waited),
                double(figures.peak_memory) / (1 << 20), (unsigned long long)(budget >> 20));
    return 0;
}

// db0 compact on arbitrary bytes: an archive it does not refuse must come
// out with every record as it was (name, unexamined word, sizes, the stored
// bytes as a reader reads them), record 0 and the headers' unexamined words
// unchanged, and no dead space. The archive is an in-memory file, opened by
// its /proc/self/fd path; the result goes to a file in $TMPDIR (or /tmp),
// removed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_archive.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"

namespace {

using db0::fuzz::require;

class Quiet : public db0::RewriteReport {
public:
    void warning(std::string_view, std::string_view, std::string_view) override {}
    void problem(std::string_view, std::string_view what, std::string_view reason) override
    {
        require(!what.empty() && !reason.empty(), "a problem lacks its step or reason");
        ++problems;
    }
    void change(db0::RecordChange, std::string_view) override { require(false, "compact reported a change"); }
    size_t problems = 0;
};

std::vector<uint8_t> stored_bytes(const db0::ArchiveModel& m, const db0::DirectoryRecord& r)
{
    std::vector<uint8_t> b(r.stored_size);
    m.archive.stream.read_at_zero_filled(r.data_offset, b.data(), b.size());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const db0::fuzz::MemoryArchive memory = db0::fuzz::memory_archive(data, size);
    const char* tmp = std::getenv("TMPDIR");
    const std::string out = std::string(tmp != nullptr ? tmp : "/tmp") + "/db0-compact-fuzz-" +
                            std::to_string(::getpid()) + ".db0";
    db0::CompactOptions options;
    options.archive = memory.path;
    options.output = out;
    Quiet report;
    const db0::CompactResult result = db0::compact_archive(options, report);

    db0::ArchiveModel before;
    int error = 0;
    require(db0::load_model(options.archive, before, error), "the in-memory archive did not open");
    if (!result.written) {
        require(report.problems == 1, "a refused compact did not say why in one line");
        std::filesystem::remove(out);
        return 0;
    }
    require(before.damage.empty(), "compact wrote a damaged archive's directory");
    db0::ArchiveModel after;
    require(db0::load_model(out, after, error), "the compacted archive did not open");
    require(after.damage.empty(), "the compacted archive is damaged");
    require(after.layout.dead_bytes == 0, "the compacted archive has dead space");
    require(after.archive.file_bytes == result.bytes_after, "the compacted size was misreported");
    require(after.layout.header_word == before.layout.header_word &&
                std::memcmp(after.layout.block_words, before.layout.block_words, sizeof before.layout.block_words) == 0,
            "the headers' unexamined words changed");
    require(after.record0 == before.record0, "record 0 changed");
    const auto& a = before.listing.records;
    const auto& b = after.listing.records;
    require(a.size() == b.size(), "the number of records changed");
    for (size_t i = 0; i < a.size(); ++i) {
        db0::RecordFields x = before.fields(i), y = after.fields(i);
        require((x.data_offset == 0) == (y.data_offset == 0), "a record's data_offset changed from or to 0");
        x.data_offset = y.data_offset = 0;
        require(x == y, "a record's name, word or sizes changed");
        if (a[i].data_offset != 0)
            require(stored_bytes(before, a[i]) == stored_bytes(after, b[i]), "a record's stored bytes changed");
    }
    std::filesystem::remove(out);
    return 0;
}

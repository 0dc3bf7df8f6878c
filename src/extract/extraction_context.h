// Per-run state of the extraction, shared by the records one after another.
#pragma once

#include <string>

#include "format/archive_format.h"
#include "format/record_name.h"
#include "extract/extraction.h"
#include "format/archive_stream.h"
#include "format/file_names.h"
#include "extract/output_tree.h"
#include "common/heap_buffer.h"

namespace db0 {

// The report a run's records go to, passed on as it is, with their
// problems counted: a record failed when the count grew while it was
// written.
class CountedReport final : public ExtractionReport {
public:
    explicit CountedReport(ExtractionReport& to) : to_(to) {}

    void record_started(const DirectoryRecord& record) override { to_.record_started(record); }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        ++problems_;
        to_.problem(subject, what, reason);
    }
    void file_kept(const DirectoryRecord& record) override { to_.file_kept(record); }
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        to_.warning(subject, what, reason);
    }
    void record_over(const DirectoryRecord& record, bool failed) override { to_.record_over(record, failed); }

    size_t problems() const { return problems_; }

private:
    ExtractionReport& to_;
    size_t problems_ = 0;
};

struct ExtractionContext {
    ExtractionContext(const ArchiveStream& archive_, ExtractionReport& report_, const platform::Folder& start_dir,
                      Codepage names_ = Codepage::bytes)
        : archive(archive_), report(report_), output(start_dir), names(names_)
    {
    }

    const ArchiveStream& archive;
    CountedReport report;
    OutputTree output;
    bool keep = false;     // ExtractOptions::keep
    bool dry_run = false;  // ExtractOptions::dry_run
    NameDecoder names;     // ExtractOptions::names, this thread's converter
    // Reused from record to record; they grow to the largest record seen.
    RecordPath path;
    FileNames file_names;  // `path` as this system's file names
    HeapBuffer input;   // a compressed record's stored bytes, or a copy chunk
    HeapBuffer output_bytes;  // a compressed record's expanded bytes
};

// extract_record in its two steps. start_record checks the name, creates
// "gamedata" and reports the progress line; it returns true when the record
// is to be written, which write_record then does. Runs that write on several
// threads take the first step in directory order on one thread.
// start_record reports record_over() of a record it ends (refused, a dry
// run, no "gamedata"); write_record_over() is write_record followed by
// record_over(), which a record that ran out of memory gets from the one
// that caught it.
bool start_record(ExtractionContext& context, const DirectoryRecord& record);
void write_record(ExtractionContext& context, const DirectoryRecord& record);
void write_record_over(ExtractionContext& context, const DirectoryRecord& record);

// The problem of a record that memory ran out for (std::bad_alloc), in the
// one form that every way of running reports it.
void report_out_of_memory(ExtractionReport& report, const DirectoryRecord& record);

}  // namespace db0

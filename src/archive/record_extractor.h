// Per-run state of the extraction, shared by the records one after another.
#pragma once

#include <string>

#include "archive/archive_format.h"
#include "archive/archive_stream.h"
#include "archive/output_tree.h"
#include "common/heap_buffer.h"

namespace db0 {

struct ExtractionContext {
    ExtractionContext(const ArchiveStream& archive_, ExtractionReport& report_, int start_dir)
        : archive(archive_), report(report_), output(start_dir)
    {
    }

    const ArchiveStream& archive;
    ExtractionReport& report;
    OutputTree output;
    bool keep = false;     // ExtractOptions::keep
    bool dry_run = false;  // ExtractOptions::dry_run
    // Reused from record to record; they grow to the largest record seen.
    RecordPath path;
    HeapBuffer input;   // a compressed record's stored bytes, or a copy chunk
    HeapBuffer output_bytes;  // a compressed record's expanded bytes
};

}  // namespace db0

// Extraction on several threads, with what the user sees unchanged.
//
// One coordinator takes every record in directory order: it checks the
// name, creates "gamedata" before the first record, and reports the progress
// line, each before the record's bytes are read, exactly as the one-thread
// run does. It hands the records on in batches of neighbours to a pool of
// workers that read, expand and write them. What the workers have to report
// (problems, kept files) is kept per batch and reported by the coordinator
// in directory order, so the report sees the same calls in the same order as
// in a one-thread run, all from the coordinator's thread.
//
// Records are written side by side only when their order can't change the
// result (extract/write_order.h) and "gamedata" held nothing before the
// run; otherwise they are written one after another in directory order.
#pragma once

#include <span>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "format/archive_stream.h"

namespace db0 {

// The warning when memory runs short for what a run on several threads
// needs beside the records' own buffers (the list of records, the check of
// their paths, the batches): the run then goes on one record after another.
inline constexpr const char* SHORT_OF_MEMORY_FOR_THREADS =
    "not enough memory for the run on several threads; the rest is written one record after another";

// Extracts `records` (directory order, already selected: options.select is
// not asked again) from `archive` below start_dir/"gamedata" as `options`
// says for keep, dry_run and names, with up to `workers` writing threads.
// start_dir and workers are options.start_dir and options.jobs as the
// caller resolved them (the current folder for nullptr, a count for 0).
// The tree and the report's calls are those of extract_record called on
// each record in turn, but for one warning, on options.archive, when fewer
// threads could be started than asked for: then the records are shared
// among those that could, or with none written by the calling thread
// itself.
void extract_records(const ArchiveStream& archive, const ExtractOptions& options, const platform::Folder& start_dir,
                     unsigned workers, std::span<const DirectoryRecord> records, ExtractionReport& report);

}  // namespace db0

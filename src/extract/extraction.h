// The extraction of an archive into the folder "gamedata": the run, one
// record at a time or on several threads, and what it tells its user.
//
// Everything here is written to take any archive: every path is resolved
// below a folder handle of the output folder, so no name can write above
// it, and the memory a record takes is bounded by what the file holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "format/archive_format.h"
#include "names/name_codepage.h"

namespace db0 {

namespace platform {
class Folder;
}

inline constexpr const char* OUTPUT_FOLDER = "gamedata";

// What the run tells its user. The library never prints; the program gives
// it a report that does.
class ExtractionReport {
public:
    virtual ~ExtractionReport() = default;
    // The progress line of a record, "<name>...OK". It comes before the
    // record's bytes are read, so it says nothing about the outcome.
    virtual void record_started(const DirectoryRecord& record) = 0;
    // A failure: `subject` is the record's name or the archive's, `what` the
    // step that failed, `reason` why.
    virtual void problem(std::string_view subject, std::string_view what, std::string_view reason) = 0;
    // A record's file was not written because something of its name
    // already exists (ExtractOptions::keep).
    virtual void file_kept(const DirectoryRecord& record) { (void)record; }
    // A record's extraction is over, in a dry run too: once for every
    // record the run took up, in directory order, after the record's own
    // problems. `failed` when a problem was reported for it (its name
    // refused among them, which got no progress line); a kept file is no
    // failure. The place for a line that tells the outcome.
    virtual void record_over(const DirectoryRecord& record, bool failed)
    {
        (void)record;
        (void)failed;
    }
    // Something the user should know that fails nothing: a name that did
    // not convert from ExtractOptions::names and is written as its bytes
    // (it comes before the record's progress line); fewer threads could be
    // started than asked for, or memory ran short for the run on several
    // threads, which then goes on as the one-thread run. A report that does
    // not tell warnings apart takes it as a problem.
    virtual void warning(std::string_view subject, std::string_view what, std::string_view reason)
    {
        problem(subject, what, reason);
    }
};

struct ExtractOptions {
    // Folder that holds the archive and receives "gamedata"; nullptr for the
    // current one. It is never changed (no chdir).
    const platform::Folder* start_dir = nullptr;
    // Archive file, relative to start_dir unless absolute.
    std::string archive = ARCHIVE_NAME;
    // When set, only the records for which it returns true are extracted;
    // the others are passed over as if their data_offset were 0.
    std::function<bool(const DirectoryRecord&)> select;
    // Leave whatever already exists untouched: a record's file is created
    // only where nothing of its name exists (O_CREAT | O_EXCL), else the
    // record is reported to report.file_kept() and nothing is written.
    bool keep = false;
    // Check the names and report every record that would be extracted, and
    // touch nothing: no folder or file is created, no stored byte is read.
    bool dry_run = false;
    // Threads that write files; 0 means one per core this process may use.
    // What the run shows and leaves behind is the same for every count.
    unsigned jobs = 1;
    // The code page of the names. `bytes` is the format's own rule: every
    // backslash separates and the bytes are the file names. With another,
    // a name splits at the backslashes that are characters of it and its
    // components are created as UTF-8; a name that does not convert is
    // reported to report.warning() and written as its bytes.
    Codepage names = Codepage::bytes;
    // What becomes of a file that can't be an archive of this kind
    // (format/archive_verdict.h): the problems met in loading it are
    // reported, then the verdict as one problem more, and it is extracted
    // as far as it goes, as db0unpack has always done. With
    // `refuse_foreign`, a file of another kind gets its verdict alone and
    // nothing is extracted (one cut short is still extracted).
    bool refuse_foreign = false;
};

// Per-run state of the extraction: the archive, the output folder and the
// buffers that records reuse (extract/extraction_context.h).
struct ExtractionContext;

// Extracts one record: checks its name (a refused name is reported and
// nothing else happens), creates "gamedata", reports the progress line,
// reads and, where the sizes differ, expands the stored bytes, creates the
// record's folders and writes its file. Every failure is reported and ends
// only this record. A folder that can't be created or entered ends the
// record with nothing written, so a file never lands in a folder above the
// one its name says.
void extract_record(ExtractionContext& context, const DirectoryRecord& record);

// Opens the archive, decodes its directory and extracts every record after
// record 0 whose data_offset is not 0 below "gamedata", in directory order.
// Returns 1 after a run, whatever happened to single records (or after
// a file refused by ExtractOptions::refuse_foreign), and 0 when the
// archive can't be opened (nothing is then created). Every failure goes
// to report.problem(); stdout-worthy progress to report.record_started().
// Writes nothing outside start_dir/gamedata except through folders or links
// that already exist there. Memory and time are bounded by the file, not by
// the sizes it claims: a directory_size beyond what the compressed bytes the
// file holds can decode to is cut to that (and reported), and of a block
// that the file holds only in part no more zeros are expanded than can
// change its result.
int run_extraction(const ExtractOptions& options, ExtractionReport& report);

// The tool's own run: "gamedata.db0" in the current folder, every record,
// one writing thread per core.
int run_extraction(ExtractionReport& report);

}  // namespace db0

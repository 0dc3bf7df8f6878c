// db0 cat ARCHIVE PATTERN... [--names CODEPAGE] [--force]
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "access/record_access.h"
#include "commands.h"
#include "diagnostics.h"
#include "help_format.h"
#include "names_option.h"
#include "platform/platform.h"
#include "select/record_selection.h"
#include "textout/diagnostics.h"

namespace db0::tool {

namespace {

// Writes the bytes of the records that match the patterns to standard output, one record after
// another in directory order. add_cat_command binds the options to a shared CatArgs, run_cat turns
// a failed allocation into an exit status, and cat opens the archive and streams each chosen
// record through one buffer. Trouble in a record doesn't stop the loop: it is reported after that
// record's bytes and remembered in ok, which settles the status together with the result of
// finish_output.
struct CatArgs {
    std::string archive;
    std::vector<std::string> patterns;
    std::string names = "bytes";
    bool force = false;
};

// Pieces of this size go from the archive to standard output.
constexpr size_t PIECE_BYTES = size_t(1) << 20;

int cat(const CatArgs& args)
{
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    if (!args.force && platform::is_terminal(stdout)) {
        diagnose("stdout", "writing the records",
                 "is a terminal, which binary bytes can drive; redirect it, or give --force");
        return STATUS_FAILED;
    }
    int error = 0;
    std::shared_ptr<const ArchiveRecords> records =
        open_records(platform::Folder::current(), args.archive, *cp, error);
    if (!records) {
        diagnose(args.archive, "opening the archive", platform::error_text(error));
        return STATUS_FAILED;
    }
    if (const auto no_archive = verdict_finding(records->archive)) {
        diagnose(no_archive->subject, no_archive->what, no_archive->reason);
        return STATUS_FAILED;
    }
    for (const Finding& f : records->problems)
        diagnose(f.subject, f.what, f.reason);
    // Problems in the directory don't end the run by themselves: matching records are still
    // written, but the status will be STATUS_FAILED even if each comes out whole.
    bool ok = records->problems.empty();
    // After a read error the directory is not the archive's: extraction
    // takes no record from it, and neither does this.
    if (records->archive.read_error != 0)
        return STATUS_FAILED;
    // One buffer serves all records, so memory for pieces doesn't grow with their size: a record
    // of 2.5 MiB takes at least three reads of up to 1 MiB.
    HeapBuffer piece = HeapBuffer::allocate(PIECE_BYTES);
    if (piece.failed()) {
        diagnose(args.archive, "reading the records", cannot_allocate(PIECE_BYTES));
        return STATUS_FAILED;
    }
    NameDecoder names(*cp);
    const auto shown = [&](std::string_view subject) {
        return *cp == Codepage::bytes ? std::string(subject) : names.shown(subject);
    };
    // Nothing is written, so letter case can't collide.
    RecordChoice choice(args.patterns, *cp, false);
    for (size_t i = 0; i < records->records.size(); ++i) {
        const DirectoryRecord& r = records->records[i];
        // The offset is tested first, so choose never sees a record whose data_offset is 0.
        if (r.data_offset == 0 || !choice.choose(r, args.archive, {}))
            continue;
        // What a damaged block gives is written as unpacking writes it, so
        // a large record streams and its problems come after its bytes.
        RecordStream stream(records, i, &names, LargeRecords::as_stream);
        if (stream.entry().output == RecordOutput::folder)
            continue;
        RecordTrouble trouble;
        // A read of 0 bytes ends the loop, whether or not the record came out whole; trouble tells
        // which, so it is looked at afterwards.
        while (const size_t got = stream.read(piece.data(), piece.size(), trouble))
            out().write({reinterpret_cast<const char*>(piece.data()), got});
        for (const Finding& f : trouble.problems)
            diagnose(shown(f.subject), f.what, f.reason);
        ok = ok && trouble.problems.empty() && !trouble.failed;
    }
    // Kept in a variable of its own because ok && finish_output(...) would skip the call once a
    // record had failed.
    const bool written = finish_output("writing the records");
    for (const std::string& pattern : choice.unmatched()) {
        diagnose(pattern, RecordChoice::NO_MATCH_WHAT, choice.no_match_reason(pattern));
        ok = false;
    }
    return ok && written ? STATUS_OK : STATUS_FAILED;
}

int run_cat(const CatArgs& args)
{
    try {
        return cat(args);
    } catch (const std::bad_alloc&) {
        // The records and their paths are held for the run.
        out().flush();
        diagnose(args.archive, "reading the records", std::strerror(ENOMEM));
        return STATUS_FAILED;
    }
}

}  // namespace

Command add_cat_command(CLI::App& tool)
{
    // Parsing fills these fields after this function has returned, so they can't be locals; the
    // copy of the pointer in the returned lambda keeps them alive until the command runs.
    auto args = std::make_shared<CatArgs>();
    CLI::App* app = tool.add_subcommand("cat", "Write records' bytes to standard output");
    app->add_option("ARCHIVE", args->archive, "Archive to read")->required();
    app->add_option("PATTERN", args->patterns,
                    "Records to write, in directory order: globs as db0 unpack takes them")
        ->required();
    app->add_flag("--force", args->force, "Write to standard output even when it is a terminal");
    add_names_option(app, args->names, "in the archive, which the patterns match");
    set_examples(*app, {{"Look at a table without unpacking anything:", "db0 cat gamedata.db0 data/monsters.csv | head"},
                        {"Every map, one after another, into one file:",
                         "db0 cat gamedata.db0 'data/maps/*.bin' > maps.bin"}});
    return {app, [args] { return run_cat(*args); }};
}

}  // namespace db0::tool

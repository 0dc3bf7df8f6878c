// db0 unpack [ARCHIVE] [-C DIR] [--dry-run] [--keep] [-j N] [--names CODEPAGE] [PATTERN...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands.h"
#include "diagnostics.h"
#include "extract/extraction.h"
#include "extract/stream_report.h"
#include "help_format.h"
#include "format/record_name.h"
#include "names_option.h"
#include "platform/platform.h"
#include "select/record_selection.h"

namespace db0::tool {

namespace {

struct UnpackArgs {
    std::string archive = ARCHIVE_NAME;
    std::string dir = ".";
    std::vector<std::string> patterns;
    bool dry_run = false;
    bool keep = false;
    unsigned jobs = 0;  // one per usable core
    std::string names = "bytes";
};

// The progress lines of db0unpack on stdout (or, for a dry run, the bare
// names), names shown printable(), problems and warnings on stderr. With a
// code page, names are shown as they convert (backslashes kept), as they are
// written. A record's line comes once it is written, and only when nothing
// failed: the failed ones are counted for the summary.
class UnpackLines : public ExtractionReport {
public:
    UnpackLines(bool dry_run, std::string archive_path, std::string archive_shown, Codepage names)
        : lines_(out(), err(), PROGRAM), dry_run_(dry_run), archive_path_(std::move(archive_path)),
          archive_shown_(std::move(archive_shown)), names_(names)
    {
        lines_.escape_names(true);
    }

    void record_started(const DirectoryRecord& record) override
    {
        meter_.clear();
        if (dry_run_)
            print_line(record);
        ++records_;
        bytes_ += record.file_size;
        meter_.update(dry_run_ ? "listed" : "unpacked", records_, 0, bytes_, 0);
    }

    void record_over(const DirectoryRecord& record, bool failed) override
    {
        const std::string problem = std::move(record_problem_);
        record_problem_.clear();
        if (dry_run_)
            return;
        ++taken_;
        if (!failed) {
            meter_.clear();
            print_line(record);
        } else if (failed_++ == 0) {
            first_failure_ = problem;
        }
    }

    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        meter_.clear();
        const std::string name = shown(subject);
        if (record_problem_.empty() && subject != archive_path_)
            record_problem_ = printable(name) + ": " + std::string(what) + ": " + std::string(reason);
        lines_.problem(name, what, reason);
    }

    void file_kept(const DirectoryRecord&) override { ++kept_; }

    // A warning fails nothing: a case collision, or a name that did not
    // convert and is written as its bytes.
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        meter_.clear();
        diagnose(shown(subject), what, reason);
    }

    size_t problems() const { return lines_.problems(); }
    size_t kept() const { return kept_; }
    // Records taken up and the ones that failed, with the first one's
    // first problem.
    size_t taken() const { return taken_; }
    size_t failed() const { return failed_; }
    const std::string& first_failure() const { return first_failure_; }
    void finish()
    {
        lines_.finish();
        meter_.clear();
    }

private:
    StreamReport lines_;
    ProgressMeter meter_;
    bool dry_run_;
    std::string archive_path_;
    std::string archive_shown_;
    size_t records_ = 0;
    uint64_t bytes_ = 0;
    size_t kept_ = 0;
    size_t taken_ = 0;
    size_t failed_ = 0;
    // The first problem of the record whose end comes next, and of the
    // first record that failed.
    std::string record_problem_;
    std::string first_failure_;
    NameDecoder names_;

    // "<name>...OK", or the bare name in a dry run.
    void print_line(const DirectoryRecord& record)
    {
        if (names_.codepage() != Codepage::bytes) {
            write_printable(out(), names_.shown(record.name));
            out().write(dry_run_ ? "\n" : "...OK\n");
            lines_.check_output();
        } else if (dry_run_) {
            write_printable(out(), record.name);
            out().write("\n");
            lines_.check_output();
        } else {
            lines_.record_started(record);
        }
    }

    // Subjects are the archive or a record's name. The run was given the
    // archive's absolute path; show the one given.
    std::string shown(std::string_view subject)
    {
        if (subject == archive_path_)
            return archive_shown_;
        return names_.codepage() == Codepage::bytes ? std::string(subject) : names_.shown(subject);
    }
};

// The folder `path`, made with the folders above it where they don't
// exist, as unzip -d and 7z -o make theirs. Nothing is made for a dry
// run, which writes nothing there, nor for an archive that is not there to
// unpack: the current folder stands in, and the run says what it finds.
platform::Folder output_folder(std::string path, bool make, int& error)
{
    platform::Folder folder = platform::open_folder(path, {}, error);
    if (folder.valid() || error != ENOENT)
        return folder;
    if (!make)
        return platform::open_folder(".", {}, error);
    const auto separator = [](char c) { return c == '/' || (platform::WINDOWS && c == '\\'); };
    while (path.size() > 1 && separator(path.back()))
        path.pop_back();
    size_t cut = path.size();
    while (cut > 0 && !separator(path[cut - 1]))
        --cut;
    if (cut > 1) {
        int above = 0;
        output_folder(path.substr(0, cut - 1), true, above);
    }
    return platform::open_folder(path, {.create = true}, error);
}

int run_unpack(const UnpackArgs& args)
{
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    int error = 0;
    platform::FileInfo archive_info;
    const bool make = !args.dry_run && platform::path_info(args.archive, archive_info) == 0;
    const platform::Folder start = output_folder(args.dir, make, error);
    if (!start.valid()) {
        diagnose(args.dir, "opening the folder", platform::error_text(error));
        return STATUS_FAILED;
    }
    ExtractOptions options;
    options.start_dir = &start;
    // The run takes a relative archive name from the output folder; this
    // one is given from the current folder.
    options.archive = platform::absolute_path(args.archive);
    options.dry_run = args.dry_run;
    options.keep = args.keep;
    options.jobs = args.jobs;
    options.names = *cp;
    options.refuse_foreign = true;

    UnpackLines lines(args.dry_run, options.archive, args.archive, *cp);
    std::vector<size_t> matches(args.patterns.size());
    CaseCollisions collisions;
    bool comparing_case = true;
    // Patterns and letter case go by the names as they are written: with a
    // code page, the converted ones.
    NameDecoder names(*cp);
    RecordPath path;
    std::string name;
    // For the message of a pattern that matches nothing.
    std::vector<std::string> seen_names;
    bool naming_closest = true;
    options.select = [&](const DirectoryRecord& rec) {
        const NameReading reading = read_name(names, rec.name, path);
        if (*cp == Codepage::bytes)
            name.assign(rec.name);
        else
            name = join_components(names.decode(rec.name).components);
        bool chosen = args.patterns.empty();
        if (!chosen && naming_closest) {
            try {
                seen_names.push_back(name);
            } catch (const std::bad_alloc&) {
                // Without the memory, that message names none.
                naming_closest = false;
                std::vector<std::string>().swap(seen_names);
            }
        }
        for (size_t i = 0; i < args.patterns.size(); ++i)
            if (pattern_selects(args.patterns[i], name)) {
                ++matches[i];
                chosen = true;
            }
        if (!chosen || !comparing_case || reading.verdict != NameVerdict::ok)
            return chosen;
        try {
            if (const auto other = collisions.add(name))
                lines.warning(rec.name, "warning",
                              "differs only in letter case from " + printable(*other) +
                                  "; the two collide on case-insensitive file systems");
        } catch (const std::bad_alloc&) {
            // Every name is held for the comparison; without the memory for
            // that, the unpack itself still goes on.
            comparing_case = false;
            collisions = CaseCollisions();
            lines.warning(options.archive, "warning",
                          "letter case is not compared from record " + std::to_string(rec.index) +
                              " on: " + std::strerror(ENOMEM));
        }
        return chosen;
    };

    const bool opened = run_extraction(options, lines) == 1;
    lines.finish();
    bool ok = opened && lines.problems() == 0;
    for (size_t i = 0; opened && i < args.patterns.size(); ++i)
        if (matches[i] == 0) {
            diagnose(args.patterns[i], "selecting records", no_match_reason(seen_names, args.patterns[i]));
            ok = false;
        }
    if (lines.kept() != 0)
        print_error("%s: %zu existing %s\n", PROGRAM, lines.kept(),
                    lines.kept() == 1 ? "file left as it was" : "files left as they were");
    if (lines.failed() != 0)
        print_error("%s: %s of %s records failed; the first: %s\n", PROGRAM, grouped(lines.failed()).c_str(),
                    grouped(lines.taken()).c_str(), lines.first_failure().c_str());
    return ok ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_unpack_command(CLI::App& tool)
{
    auto args = std::make_shared<UnpackArgs>();
    CLI::App* app = tool.add_subcommand("unpack", "Unpack all or part of an archive, as db0unpack does");
    app->add_option("ARCHIVE", args->archive, "Archive to unpack; give it whenever you give patterns")
        ->capture_default_str();
    app->add_option("PATTERN", args->patterns,
                    "Records to unpack: a glob over the names (as --names reads them), '/' for the backslash, "
                    "* ? [...] within a folder, ** across; a folder's name takes all below it");
    app->add_option("-C,--directory", args->dir, "Folder that receives gamedata/, made when missing")
        ->type_name("DIR")
        ->capture_default_str();
    app->add_flag("--dry-run", args->dry_run, "Print the names that would be written; write nothing");
    app->add_flag("--keep", args->keep, "Leave files that already exist untouched (default: overwrite)");
    // No default shown: 0 stands for one per usable core, worked out at run
    // time, and is no value the option takes.
    app->add_option("-j,--jobs", args->jobs, "Records unpacked side by side, 1 to 1024 (default: one per usable core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    add_names_option(app, args->names, "in the archive; with one, names are written and shown as UTF-8");
    set_examples(*app, {{"Unpack the game's archive into gamedata/, as db0unpack does:", "db0 unpack"},
                        {"Unpack the maps and the sounds only, into ~/mods/gamedata:",
                         "db0 unpack gamedata.db0 -C ~/mods data/maps 'sound/*.wav'"},
                        {"See what a pattern selects, writing nothing:",
                         "db0 unpack gamedata.db0 --dry-run '**/*.csv'"},
                        {"Unpack a Japanese game's archive with readable names:",
                         "db0 unpack --names cp932 -C ~/mods"}});
    return {app, [args] { return run_unpack(*args); }};
}

}  // namespace db0::tool

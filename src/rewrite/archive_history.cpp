// db0 history and db0 revert: the versions that update trailers chain back
// to, and making one of them current again.
#include "format/update_trailer.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/in_place_writer.h"

namespace db0 {

namespace {

// `path` as it reads now, or with its header pointing at `directory_offset`.
bool load_version(const std::string& path, std::optional<uint32_t> directory_offset, ArchiveModel& model,
                  RewriteReport& report)
{
    // That a file is no archive is an error only when it is read as it stands. With an offset
    // given, the model is returned all the same and its damage is left to the caller.
    int error = 0;
    if (!load_model(path, model, error, directory_offset)) {
        report.problem(path, "opening the archive", platform::error_text(error));
        return false;
    }
    // A file that can't be an archive has no versions to tell of.
    if (const auto no_archive = verdict_finding(model.archive); no_archive && !directory_offset) {
        report.problem(no_archive->subject, no_archive->what, no_archive->reason);
        return false;
    }
    return true;
}

VersionChain chain_of(const ArchiveModel& model)
{
    return read_version_chain(model.archive.stream, model.archive.file_bytes, model.archive.header.directory_offset);
}

// Needs at least one version, as 0 would wrap in the subtraction; 3 versions read as 0 to 2.
// choose() turns an empty chain away before it calls this.
std::string versions_held(size_t versions)
{
    return "db0 history lists versions 0 to " + std::to_string(versions - 1);
}

// Goes back to another version by switching the directory offset that is current; the records
// themselves are not rewritten. run() picks the version, checks it and only then opens the file
// for the change, so a refused version leaves the archive untouched.
class Reverter {
public:
    Reverter(const RevertOptions& options, RewriteReport& report) : options_(options), report_(report) {}

    RevertResult run()
    {
        if (!load_version(options_.archive, std::nullopt, current_, report_))
            return result_;
        // choose() sets `done` when the wanted version is already current, which ends the run here
        // as a success with nothing written.
        if (!choose() || result_.done || !header_word_is_free(current_, report_) || !check_target() || !open())
            return result_;
        InPlaceWriter w(file_, current_.archive.file_bytes, current_.archive.file_bytes, options_.faults);
        const ArchiveVersion& to = chain_.versions[result_.to];
        bool settled = true;
        if (const int err = w.switch_directory(to.directory_offset, current_.archive.header.directory_offset, settled);
            err != 0) {
            // `settled` parts two kinds of failure: the old header is known to be in place, or its
            // state is uncertain and unsettled_header() words the message.
            fail(failed_step(err), settled ? platform::error_text(err) + "; the archive is as it was"
                                           : unsettled_header(err));
            return result_;
        }
        result_.done = true;
        return result_;
    }

private:
    bool choose()
    {
        chain_ = chain_of(current_);
        if (chain_.versions.empty())
            return fail("reverting", "the archive keeps no earlier versions (db0 update keeps one at every change "
                                     "it makes; compact and pack start afresh)");
        result_.from = chain_.current;
        if (options_.to && *options_.to >= chain_.versions.size())
            return fail("reverting", "there is no version " + std::to_string(*options_.to) + "; " +
                                         versions_held(chain_.versions.size()));
        // Has to come before the subtraction below, which would wrap when version 0 is current.
        if (!options_.to && chain_.current == 0)
            return fail("reverting", "version 0, the oldest the archive keeps, is current; " +
                                         versions_held(chain_.versions.size()));
        // With versions 0 to 3 and 3 current, no choice gives 2 and a choice of 1 gives 1; a
        // choice of 4 was refused above.
        result_.to = options_.to ? *options_.to : chain_.current - 1;
        // Already there: nothing to write.
        result_.done = result_.to == chain_.current;
        // The count that stands when nothing is to be written; otherwise check_target() replaces
        // it with that of the target.
        result_.records = current_.listing.records.size();
        return true;
    }

    bool check_target()
    {
        // Reads the same file again through the target's directory, so that the version is judged
        // before it becomes current. Damage refuses it unless `force` is set, and then each
        // finding is passed on as a warning.
        ArchiveModel target;
        if (!load_version(options_.archive, chain_.versions[result_.to].directory_offset, target, report_))
            return false;
        result_.records = target.listing.records.size();
        if (target.damage.empty())
            return true;
        if (!options_.force)
            return fail("refused", "version " + std::to_string(result_.to) + ": " + damaged_directory_reason(target) +
                                       "; --force makes it current all the same");
        for (const Finding& f : target.damage)
            report_.warning(f.subject, f.what, f.reason);
        return true;
    }

    bool open()
    {
        platform::FileInfo info;
        if (const int err = platform::path_info(options_.archive, info); err != 0)
            return fail("opening the archive", platform::error_text(err));
        file_ = open_in_place(options_.archive, info, report_);
        return file_.valid();
    }

    bool fail(std::string_view what, std::string_view reason)
    {
        report_.problem(options_.archive, what, reason);
        return false;
    }

    const RevertOptions& options_;
    RewriteReport& report_;
    ArchiveModel current_;
    VersionChain chain_;
    platform::File file_;
    RevertResult result_;
};

}  // namespace

ArchiveHistory read_history(const std::string& archive, RewriteReport& report)
{
    ArchiveHistory history;
    ArchiveModel current;
    if (!load_version(archive, std::nullopt, current, report))
        return history;
    const VersionChain chain = chain_of(current);
    history.current = chain.current;
    for (size_t i = 0; i < chain.versions.size(); ++i) {
        const ArchiveVersion& v = chain.versions[i];
        ArchiveModel earlier;
        // One version that can't be loaded gives up the whole history: the caller gets an empty
        // one with `opened` false, not a list with a gap.
        if (i != chain.current && !load_version(archive, v.directory_offset, earlier, report))
            return {};
        // The current version was loaded above and is not read a second time.
        const ArchiveModel& m = i == chain.current ? current : earlier;
        history.versions.push_back({v.directory_offset, v.trailer, m.listing.records.size(), !m.damage.empty()});
    }
    // Also set for an empty chain, which tells an archive that keeps no versions from one that
    // could not be opened.
    history.opened = true;
    return history;
}

RevertResult revert_archive(const RevertOptions& options, RewriteReport& report)
{
    return Reverter(options, report).run();
}

}  // namespace db0

// db0 verify [ARCHIVE]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands.h"
#include "diagnostics.h"
#include "help_format.h"
#include "inspect/archive_inspection.h"
#include "platform/platform.h"

namespace db0::tool {

namespace {

// Opens an archive, checks its records and reports the outcome as findings, one summary line and
// an exit status. A failed opening or a finding from verdict_finding ends the check early, before
// verify_archive runs. run_verify wraps this so that running out of memory becomes a reported
// failure as well.
int verify(const std::string& path)
{
    InspectedArchive archive;
    if (int error = 0; !open_archive(platform::Folder::current(), path, archive, error)) {
        diagnose(path, "opening the archive", platform::error_text(error));
        return STATUS_FAILED;
    }
    // Its summary is the verdict itself.
    if (const auto no_archive = verdict_finding(archive)) {
        diagnose(no_archive->subject, no_archive->what, no_archive->reason);
        print("%s: %s\n", path.c_str(), no_archive->what.c_str());
        finish_output("writing the summary");
        return STATUS_FAILED;
    }
    const Verification v = verify_archive(archive);
    // Notes are shown but don't affect the verdict; only problems make the archive count as
    // damaged.
    for (const Finding& f : v.notes)
        diagnose(f.subject, f.what, f.reason);
    for (const Finding& f : v.problems)
        diagnose(f.subject, f.what, f.reason);
    if (v.problems.empty())
        print("%s: OK, %zu records checked\n", printable(path).c_str(), v.records_checked);
    else
        print("%s: damaged, %zu %s in %zu records checked\n", printable(path).c_str(), v.problems.size(),
              v.problems.size() == 1 ? "problem" : "problems", v.records_checked);
    // Called ahead of the return expression so that the output is finished for a damaged archive
    // too.
    const bool written = finish_output("writing the summary");
    return written && v.problems.empty() ? STATUS_OK : STATUS_FAILED;
}

int run_verify(const std::string& path)
{
    try {
        return verify(path);
    } catch (const std::bad_alloc&) {
        // One finding per damaged record is held until the end.
        out().flush();
        diagnose(path, "checking the archive", std::strerror(ENOMEM));
        return STATUS_FAILED;
    }
}

}  // namespace

Command add_verify_command(CLI::App& tool)
{
    // Holds the default name until the parser overwrites it. The option refers to this string, and
    // the callback's copy of the pointer keeps it alive until the run.
    auto archive = std::make_shared<std::string>(ARCHIVE_NAME);
    CLI::App* app = tool.add_subcommand("verify", "Check an archive without writing anything");
    app->add_option("ARCHIVE", *archive, "Archive to check")->capture_default_str();
    set_examples(*app, {{"Check an archive after changing it:", "db0 verify gamedata.db0"}});
    return {app, [archive] { return run_verify(*archive); }};
}

}  // namespace db0::tool

// db0 verify [ARCHIVE]
#include <cstdio>
#include <memory>

#include "commands.h"
#include "diagnostics.h"
#include "inspect/archive_inspector.h"
#include "platform/platform.h"

namespace db0::tool {

namespace {

int run_verify(const std::string& path)
{
    InspectedArchive archive;
    if (int error = 0; !open_archive(platform::Folder::current(), path, archive, error)) {
        diagnose(path, "opening the archive", platform::error_text(error));
        return STATUS_FAILED;
    }
    const Verification v = verify_archive(archive);
    for (const Finding& f : v.notes)
        diagnose(f.subject, f.what, f.reason);
    for (const Finding& f : v.problems)
        diagnose(f.subject, f.what, f.reason);
    if (v.problems.empty()) {
        std::printf("%s: OK, %zu records checked\n", path.c_str(), v.records_checked);
        return STATUS_OK;
    }
    std::printf("%s: damaged, %zu %s in %zu records checked\n", path.c_str(), v.problems.size(),
                v.problems.size() == 1 ? "problem" : "problems", v.records_checked);
    return STATUS_FAILED;
}

}  // namespace

Command add_verify_command(CLI::App& tool)
{
    auto archive = std::make_shared<std::string>(ARCHIVE_NAME);
    CLI::App* app = tool.add_subcommand("verify", "Check an archive without writing anything");
    app->add_option("ARCHIVE", *archive, "Archive to check")->capture_default_str();
    return {app, [archive] { return run_verify(*archive); }};
}

}  // namespace db0::tool

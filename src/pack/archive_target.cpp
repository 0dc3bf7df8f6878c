/*
 * Looks up the target once, before anything is written, and turns what is there into a go-ahead or
 * one reported refusal. The two text helpers word the hint and the closing remark for callers.
 */
#include "pack/archive_target.h"

#include <cerrno>

namespace db0 {

bool check_target(const std::string& target, const TargetRules& rules, PackReport& report,
                  std::optional<platform::FileId>& existing)
{
    platform::FileInfo info;
    // Any lookup error counts as nothing there, not only a missing file, and `existing` keeps what
    // the caller passed in.
    if (platform::path_info(target, info) != 0)
        return true;
    if (info.kind == platform::FileKind::folder) {
        report.problem(target, "creating the archive", platform::error_text(EISDIR));
        return false;
    }
    existing = info.id;
    // Without --force, first what to do instead; only --force meets the
    // file's own refusal.
    if (!rules.force) {
        // The defaults give "it exists: use --force to replace it".
        std::string reason(rules.exists_as);
        reason += ": use ";
        if (!rules.instead.empty())
            reason += rules.instead + ", or ";
        reason += "--force to replace it";
        report.problem(target, "refused", reason);
        return false;
    }
    if (info.read_only) {
        report.problem(target, "refused", READ_ONLY_ARCHIVE);
        return false;
    }
    return true;
}

std::string update_instead(const std::string& archive, const std::string& source)
{
    return "'db0 update " + archive + " " + source + "' to change files in it";
}

std::string_view left_as_it_was(bool replacing)
{
    return replacing ? "; the archive is as it was" : "; nothing was written";
}

}  // namespace db0

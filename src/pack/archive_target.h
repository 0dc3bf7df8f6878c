// Where a new archive goes: the rules that keep every command that writes
// one (db0 pack, pack --like, compact) from replacing an archive by
// surprise, and how a failed write says what it left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pack/archive_packer.h"
#include "platform/platform.h"

namespace db0 {

// The reason db0 update and the writers give for a read-only archive.
inline constexpr std::string_view READ_ONLY_ARCHIVE = "the archive is read-only";

struct TargetRules {
    bool force = false;  // an existing file may be replaced
    // What the refusal calls the existing file.
    std::string_view exists_as = "it exists";
    // What it suggests before --force ("use 'db0 update A D' to change
    // files in it"); empty: --force alone.
    std::string instead;
};

// Checks `target` before anything is written. Nothing there: true. A
// folder is refused (EISDIR, as creating the archive would fail); a file
// is refused unless `force`, with one line that says what to use instead,
// and a read-only one even then, as db0 update refuses one. Each refusal
// is reported and gives false.
// `existing` gets the id of the file there, for a scan to leave out.
bool check_target(const std::string& target, const TargetRules& rules, PackReport& report,
                  std::optional<platform::FileId>& existing);

// The hint of a refused target: db0 update changes `archive`'s files in
// place from `source`.
std::string update_instead(const std::string& archive, const std::string& source);

// What a stopped run tells of the archive it was to write or replace:
// "; the archive is as it was", or "; nothing was written" when there was
// none.
std::string_view left_as_it_was(bool replacing);

}  // namespace db0

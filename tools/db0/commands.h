// The subcommands of db0. Each adds itself to the tool's command line and
// hands back what runs it once the line is parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace db0::tool {

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = 1;
inline constexpr int STATUS_USAGE = 2;

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;  // returns the exit status
};

Command add_pack_command(CLI::App& tool);
Command add_list_command(CLI::App& tool);
Command add_verify_command(CLI::App& tool);
Command add_unpack_command(CLI::App& tool);
Command add_cat_command(CLI::App& tool);
Command add_update_command(CLI::App& tool);
Command add_layers_command(CLI::App& tool);
Command add_diff_command(CLI::App& tool);
Command add_compact_command(CLI::App& tool);
Command add_history_command(CLI::App& tool);
Command add_revert_command(CLI::App& tool);
// Only where the build has FUSE; elsewhere it adds nothing (app is null).
Command add_mount_command(CLI::App& tool);
// db0 help [COMMAND] and db0 version (help_command.cpp).
Command add_help_command(CLI::App& tool);
Command add_version_command(CLI::App& tool);
// Hidden: what the shells' completion scripts call.
Command add_complete_command(CLI::App& tool);

}  // namespace db0::tool

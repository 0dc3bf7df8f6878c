// db0: lists, checks, unpacks, packs and updates game data archives. The work is
// the library's; this wires it to the command line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "platform/platform.h"

namespace {

using namespace db0::tool;

// Help and version requests end with 0, other parse errors with 2.
int parse_error(const CLI::App& tool, const CLI::ParseError& e)
{
    if (e.get_exit_code() == 0)
        return tool.exit(e);
    std::string command = PROGRAM;
    for (const CLI::App* sub : tool.get_subcommands())
        command += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", PROGRAM, e.what(), command.c_str());
    return STATUS_USAGE;
}

int run_tool(int argc, char** argv)
{
    CLI::App tool("Lists, checks, unpacks, packs and updates game data archives (gamedata.db0).", PROGRAM);
    tool.set_version_flag("--version", std::string(PROGRAM) + " " + DB0_VERSION);
    tool.require_subcommand(1);
    const std::vector<Command> commands = {add_pack_command(tool),   add_list_command(tool),
                                           add_verify_command(tool), add_unpack_command(tool),
                                           add_update_command(tool), add_layers_command(tool),
                                           add_diff_command(tool),   add_history_command(tool),
                                           add_revert_command(tool), add_compact_command(tool),
                                           add_mount_command(tool), add_complete_command(tool)};
    // Names and paths in the system's text (UTF-8 on Windows, whatever
    // the console's code page); the parser takes them last first.
    std::vector<std::string> args = db0::platform::arguments(argc, argv);
    std::reverse(args.begin(), args.end());
    db0::platform::set_binary(stdout);
    db0::platform::set_binary(stderr);
    try {
        tool.parse(args);
    } catch (const CLI::ParseError& e) {
        return parse_error(tool, e);
    }
    for (const Command& c : commands) {
        if (c.app == nullptr || !c.app->parsed())
            continue;
        try {
            return c.run();
        } catch (const std::bad_alloc&) {
            // The commands report what memory they can't get where they
            // can go on; this is for the rest, so that no shortage ends the
            // process by an abort.
            out().flush();
            diagnose(c.app->get_name(), "stopped", std::strerror(ENOMEM));
            return STATUS_FAILED;
        }
    }
    return STATUS_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc&) {
        // Defining the command line takes memory too, before any command
        // runs; a shortage there is reported like one in a command.
        out().flush();
        diagnose("command line", "reading it", std::strerror(ENOMEM));
        return STATUS_FAILED;
    }
}

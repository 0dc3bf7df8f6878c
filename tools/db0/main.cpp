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
#include "completion.h"
#include "diagnostics.h"
#include "help_format.h"
#include "platform/platform.h"
#include "usage_hints.h"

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

// What is wrong with a command line that CLI11 would take otherwise, or
// would refuse without saying what to type: a first word that names no
// command, and an archive and a folder given the wrong way round. Says it
// and returns true. Help asked for is given instead.
bool refuse_before_parsing(const CLI::App& tool, const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "complete")
        return false;
    for (const std::string& a : args)
        if (a == "-h" || a == "--help")
            return false;
    const CommandLine line = read_command_line(tool, args);
    if (!line.positionals.empty() && (line.command == &tool || line.command->get_name() == "help")) {
        if (const std::string wrong = unknown_command(tool, args[line.positionals[0]]); !wrong.empty()) {
            print_error("%s: %s\n", PROGRAM, wrong.c_str());
            return true;
        }
    }
    if (const std::optional<Hint> hint = argument_order_hint(tool, args)) {
        diagnose(hint->subject, hint->what, hint->reason);
        return true;
    }
    return false;
}

int run_tool(int argc, char** argv)
{
    CLI::App tool("Lists, checks, unpacks, packs and updates game data archives (gamedata.db0).", PROGRAM);
    use_help_format(tool, help_width());
    tool.set_version_flag("-V,--version", std::string(PROGRAM) + " " + DB0_VERSION, "Print the version and exit");
    tool.require_subcommand(1);
    const std::vector<Command> commands = {add_pack_command(tool),   add_list_command(tool),
                                           add_verify_command(tool), add_unpack_command(tool),
                                           add_cat_command(tool),    add_update_command(tool),
                                           add_layers_command(tool), add_diff_command(tool),
                                           add_history_command(tool),
                                           add_revert_command(tool), add_compact_command(tool),
                                           add_mount_command(tool),  add_help_command(tool),
                                           add_version_command(tool), add_complete_command(tool)};
    // After the commands: each takes its parent's examples until it sets its own.
    set_examples(tool, {{"Unpack the game's archive into gamedata/, as db0unpack does:", "db0 unpack"},
                        {"Put edited files back into it, keeping a backup:",
                         "db0 update gamedata.db0 gamedata --backup"},
                        {"Undo that update:", "db0 revert gamedata.db0"},
                        {"Show what a command takes:", "db0 help update"}});
    // Names and paths in the system's text (UTF-8 on Windows, whatever
    // the console's code page); the parser takes them last first.
    std::vector<std::string> args = db0::platform::arguments(argc, argv);
    db0::platform::set_binary(stdout);
    db0::platform::set_binary(stderr);
    if (refuse_before_parsing(tool, args))
        return STATUS_USAGE;
    std::reverse(args.begin(), args.end());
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

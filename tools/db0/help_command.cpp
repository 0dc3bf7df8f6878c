// db0 help [COMMAND], db0 version: the help and the version, as commands
// too, for those who type them so.
#include <memory>

#include "commands.h"
#include "diagnostics.h"
#include "help_format.h"

namespace db0::tool {

namespace {

int print_text(const std::string& text)
{
    out().write(text);
    return finish_output("writing the help") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_help_command(CLI::App& tool)
{
    auto command = std::make_shared<std::string>();
    // The commands' names, for completion; known once every one is added.
    auto names = std::make_shared<std::vector<std::string>>();
    CLI::App* app = tool.add_subcommand("help", "Show the help of db0, or of a command");
    app->add_option("COMMAND", *command, "The command to show the help of")
        ->type_name("COMMAND")
        ->check(CLI::IsMember(names));
    set_examples(*app, {{"Show what db0 unpack takes:", "db0 help unpack"}});
    tool.preparse_callback([&tool, names](size_t) {
        names->clear();
        for (const CLI::App* sub : tool.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
            names->push_back(sub->get_name());
    });
    const CLI::App* root = &tool;
    return {app, [root, command] {
                const CLI::App* about = command->empty() ? root : root->get_subcommand(*command);
                return print_text(help_text(*about));
            }};
}

Command add_version_command(CLI::App& tool)
{
    CLI::App* app = tool.add_subcommand("version", "Show the version of db0");
    set_examples(*app, {{"Show the version (the same as db0 --version):", "db0 version"}});
    return {app, [] { return print_text(std::string(PROGRAM) + " " + DB0_VERSION + "\n"); }};
}

}  // namespace db0::tool

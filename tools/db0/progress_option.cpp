/*
 * Binds --progress to a string while the command line is defined; after parsing, progress_style()
 * turns the checked word into a ProgressStyle.
 */
#include "progress_option.h"

namespace db0::tool {

CLI::Option* add_progress_option(CLI::App* app, std::string& value)
{
    return app
        ->add_option("--progress", value,
                     "auto: a progress line on stderr when it is a terminal; none; json: one JSON object a "
                     "second on stderr, for scripts")
        ->check(CLI::IsMember({"auto", "none", "json"}))
        ->capture_default_str();
}

ProgressStyle progress_style(const std::string& value)
{
    // "auto" has no test of its own: it is what remains.
    return value == "json" ? ProgressStyle::json : value == "none" ? ProgressStyle::none : ProgressStyle::automatic;
}

}  // namespace db0::tool

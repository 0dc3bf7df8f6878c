// --names CODEPAGE, for the commands that read or write record names.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "names/name_codepage.h"

namespace db0::tool {

// Adds --names CODEPAGE to `app`, storing the code page's name in `value`
// (which starts as "bytes"). `what` says what the names are, for the help
// text, which lists the code pages after it.
CLI::Option* add_names_option(CLI::App* app, std::string& value, const char* what);

// The code page `value` names, or nothing after saying on stderr that this
// system can't convert it.
std::optional<Codepage> names_codepage(const std::string& value);

}  // namespace db0::tool

// --progress auto|none|json, for the commands that may run long.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "diagnostics.h"

namespace db0::tool {

// Adds --progress to `app`, storing the word given in `value` (which
// starts as "auto").
CLI::Option* add_progress_option(CLI::App* app, std::string& value);

// The style a word that add_progress_option() took names.
ProgressStyle progress_style(const std::string& value);

}  // namespace db0::tool

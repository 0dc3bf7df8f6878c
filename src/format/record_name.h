// A record's name as the extractor reads it: the check that keeps every
// record below the output folder, and the split into folders and a file.
#pragma once

#include <string_view>
#include <vector>

#include "names/name_codepage.h"

namespace db0 {

enum class NameVerdict {
    ok,
    parent_component,  // a component is exactly ".."
    holds_slash,       // a component holds '/'
    holds_colon,       // a component holds ':' (a drive or stream name)
    // A component the system takes for something else: on Windows a
    // device name or one with a trailing dot or space
    // (platform::reserved_name); never on Linux.
    reserved_by_system,
};

// The check that keeps every record below the output folder, and every
// file where its name says. Components are split at every backslash;
// empty ones and "." pass (they add no folder).
NameVerdict check_name(std::string_view name);
const char* describe(NameVerdict verdict);

// A checked name split for writing: the folders to walk into (no empty and
// no "." component), then the file name, empty when there is no file (the
// name was empty, ended in a backslash, or ended in ".").
struct RecordPath {
    std::vector<std::string_view> folders;
    std::string_view file;
};
void split_name(std::string_view name, RecordPath& out);

// A name read in a code page (names/name_codepage.h) and checked for
// writing. The check applies to the bytes, split at every backslash as the
// format does, and again to the components they convert to, so that
// neither reading of the name can leave the output folder.
struct NameReading {
    NameVerdict verdict = NameVerdict::ok;
    // Set when the name did not convert and is taken as its bytes: why.
    const char* fallback = nullptr;
};
// Checks `name` and, when it passes, replaces `out` with its folders and
// file as the decoder reads them (views valid until the decoder's next
// call; for `bytes`, into `name`). With `bytes` this is check_name and
// split_name.
NameReading read_name(NameDecoder& names, std::string_view name, RecordPath& out);

}  // namespace db0

// Paths as extraction writes them, in the one form every tree here is
// compared in: a key, the path's components joined by backslashes
// ("data\maps\level1.bin"), as the extractor reads a record's name in a
// code page, or as a folder holds a file below it.
#pragma once

#include <string>
#include <string_view>

#include "format/record_name.h"
#include "names/name_codepage.h"
#include "pack/tree_scan.h"

namespace db0 {

// What extracting a record named `name` leaves: a file, or only folders (a
// name that ends in a backslash, or in "."), or nothing (a refused name).
// `key` is the path it writes, as the extractor reads the name in the code
// page of `names` (read_name: with `bytes`, split at every backslash),
// without empty and "." components ("" for a name that makes no folder,
// such as "\": gamedata itself).
struct ExtractedPath {
    enum Kind { none, file, folder } kind = none;
    std::string key;
};
ExtractedPath extracted_path(NameDecoder& names, std::string_view name);

// The key of a scanned entry: its path below the source folder, joined by
// backslashes (an empty folder's without one at its end).
std::string entry_key(const PackEntry& entry);

// `key` with letter case folded, for matching paths as a file system that
// ignores case does: ASCII letters always; with `code_page_letters` (names
// read in a code page, so keys are UTF-8) also the letters the game's code
// pages hold (Latin-1 and Latin Extended-A, Greek, Cyrillic, full-width
// Latin). Bytes that are not UTF-8 stay as they are.
std::string fold_case(std::string_view key, bool code_page_letters);

// The key of the folder that holds `key` ("" for one at the top), and the
// last component.
std::string_view parent_key(std::string_view key);
std::string_view last_component(std::string_view key);

// Whether `key` lies below the folder `folder` ("" is the top, below which
// everything lies).
bool lies_below(std::string_view key, std::string_view folder);

// `folder` joined with `name`.
std::string child_key(std::string_view folder, std::string_view name);

}  // namespace db0

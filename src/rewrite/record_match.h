// Which record a file of the source folder belongs to: the one whose
// extraction writes that file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"
#include "pack/tree_scan.h"

namespace db0 {

// What extracting a record named `name` leaves: a file, or only folders (a
// name that ends in a backslash, or in "."), or nothing (a refused name).
// `key` is the path it writes, as the extractor reads the name in the code
// page of `names` (read_name: with `bytes`, split at every backslash),
// without empty and "." components, joined by backslashes.
struct ExtractedPath {
    enum Kind { none, file, folder } kind = none;
    std::string key;
};
ExtractedPath extracted_path(NameDecoder& names, std::string_view name);

// The key of a scanned entry: its path below the source folder, joined by
// backslashes (an empty folder's without one at its end).
std::string entry_key(const PackEntry& entry);

// The records that extraction writes, by key; of several records with one
// key, the last in directory order, whose bytes an unpack leaves.
class RecordIndex {
public:
    // `records` in directory order; only those for which `eligible` is
    // true are indexed, their names read in `names`.
    RecordIndex(const std::vector<DirectoryRecord>& records, const std::vector<bool>& eligible, Codepage names);

    std::optional<size_t> file(const std::string& key) const { return find(files_, key); }
    std::optional<size_t> folder(const std::string& key) const { return find(folders_, key); }

private:
    static std::optional<size_t> find(const std::unordered_map<std::string, size_t>& map, const std::string& key);

    std::unordered_map<std::string, size_t> files_;
    std::unordered_map<std::string, size_t> folders_;
};

}  // namespace db0

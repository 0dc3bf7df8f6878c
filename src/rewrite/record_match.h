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
#include "layers/layer_paths.h"

namespace db0 {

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

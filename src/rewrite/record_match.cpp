/*
 * Decodes the names of eligible records into extraction paths and maps each path's key to the
 * record's index, with files and folders kept apart.
 */
#include "rewrite/record_match.h"

namespace db0 {

RecordIndex::RecordIndex(const std::vector<DirectoryRecord>& records, const std::vector<bool>& eligible,
                         Codepage names)
{
    NameDecoder decoder(names);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!eligible[i])
            continue;
        ExtractedPath p = extracted_path(decoder, records[i].name);
        // Assignment overwrites, so if records 2 and 5 share a key, 5 is found.
        if (p.kind == ExtractedPath::file)
            files_[std::move(p.key)] = i;
        else if (p.kind == ExtractedPath::folder)
            folders_[std::move(p.key)] = i;
    }
}

std::optional<size_t> RecordIndex::find(const std::unordered_map<std::string, size_t>& map, const std::string& key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

}  // namespace db0

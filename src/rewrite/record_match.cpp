#include "rewrite/record_match.h"

#include <algorithm>

namespace db0 {

ExtractedPath extracted_path(NameDecoder& names, std::string_view name)
{
    ExtractedPath out;
    RecordPath path;
    if (read_name(names, name, path).verdict != NameVerdict::ok)
        return out;
    for (const std::string_view f : path.folders) {
        if (!out.key.empty())
            out.key += NAME_SEPARATOR;
        out.key += f;
    }
    if (path.file.empty()) {
        out.kind = ExtractedPath::folder;
        return out;
    }
    if (!out.key.empty())
        out.key += NAME_SEPARATOR;
    out.key += path.file;
    out.kind = ExtractedPath::file;
    return out;
}

std::string entry_key(const PackEntry& entry)
{
    std::string key = entry.path;
    std::replace(key.begin(), key.end(), '/', NAME_SEPARATOR);
    return key;
}

RecordIndex::RecordIndex(const std::vector<DirectoryRecord>& records, const std::vector<bool>& eligible,
                         Codepage names)
{
    NameDecoder decoder(names);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!eligible[i])
            continue;
        ExtractedPath p = extracted_path(decoder, records[i].name);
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

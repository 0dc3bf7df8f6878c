#include "layers/extracted_tree.h"

#include "layers/layer_paths.h"

namespace db0 {

ExtractedTree extract_tree(std::span<const DirectoryRecord> records, Codepage names, bool fold)
{
    ExtractedTree t;
    t.roles.assign(records.size(), RecordRole::none);
    t.keys.resize(records.size());
    t.matches.resize(records.size());
    NameDecoder decoder(names);
    const bool letters = names != Codepage::bytes;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].data_offset == 0)
            continue;
        ExtractedPath p = extracted_path(decoder, records[i].name);
        if (p.kind == ExtractedPath::none || p.key.empty())
            continue;
        std::string match = fold ? fold_case(p.key, letters) : p.key;
        // The folders it needs, top down; the last component is its file,
        // unless it makes folders only.
        bool blocked = false;
        for (size_t cut = match.find(NAME_SEPARATOR);; cut = match.find(NAME_SEPARATOR, cut + 1)) {
            const bool last = cut == std::string::npos;
            if (last && p.kind == ExtractedPath::file)
                break;
            const std::string folder = match.substr(0, last ? match.size() : cut);
            if (t.files.contains(folder)) {
                blocked = true;
                break;
            }
            t.folders.try_emplace(folder, p.key.substr(0, folder.size()));
            if (last)
                break;
        }
        RecordRole role = blocked ? RecordRole::blocked : RecordRole::folder;
        if (!blocked && p.kind == ExtractedPath::file) {
            if (t.folders.contains(match)) {
                role = RecordRole::blocked;
            } else {
                const auto [it, fresh] = t.files.try_emplace(match, i);
                if (!fresh) {
                    t.roles[it->second] = RecordRole::shadowed;
                    it->second = i;
                }
                role = RecordRole::file;
            }
        }
        t.roles[i] = role;
        t.keys[i] = std::move(p.key);
        t.matches[i] = std::move(match);
    }
    return t;
}

}  // namespace db0

#include "layers/extracted_tree.h"

#include "format/record_name.h"
#include "layers/layer_paths.h"

namespace db0 {

namespace {

// The key of a name read as bytes when it is the name itself, or its
// first `size` bytes: the components follow one another with one
// backslash between them from the name's start (no empty or "." one).
bool key_is_the_name(std::string_view name, const RecordPath& path, size_t& size)
{
    const char* at = name.data();
    const auto follows = [&](std::string_view c) {
        if (c.data() != at)
            return false;
        at += c.size() + 1;
        return true;
    };
    for (const std::string_view f : path.folders)
        if (!follows(f))
            return false;
    if (!path.file.empty() && !follows(path.file))
        return false;
    size = size_t(at - name.data()) - 1;
    return path.file.empty() ? size + 1 == name.size() : size == name.size();
}

}  // namespace

ExtractedTree extract_tree(std::span<const DirectoryRecord> records, Codepage names, bool fold)
{
    ExtractedTree t;
    t.roles.assign(records.size(), RecordRole::none);
    t.keys.resize(records.size());
    t.matches.resize(records.size());
    t.files.reserve(records.size());
    t.folders.reserve(records.size() / 8 + 16);
    NameDecoder decoder(names);
    const bool letters = names != Codepage::bytes;
    RecordPath path;
    // Records mostly come folder by folder: the folder of the last one
    // whose folders were all made. Folders never become files, so they
    // stay good for the records after.
    std::string_view last_folder;
    bool last_made = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string_view name = records[i].name;
        if (records[i].data_offset == 0 || read_name(decoder, name, path).verdict != NameVerdict::ok)
            continue;
        const bool is_file = !path.file.empty();
        if (path.folders.empty() && !is_file)
            continue;  // gamedata itself
        std::string_view key;
        size_t size = 0;
        if (names == Codepage::bytes && key_is_the_name(name, path, size)) {
            key = name.substr(0, size);
        } else {
            std::string& k = t.owned.emplace_back();
            for (const std::string_view f : path.folders)
                k.append(f).push_back(NAME_SEPARATOR);
            if (is_file)
                k.append(path.file);
            else if (!k.empty())
                k.pop_back();
            key = k;
        }
        std::string_view match = key;
        if (fold) {
            std::string folded = fold_case(key, letters);
            if (folded != key)
                match = t.owned.emplace_back(std::move(folded));
        }
        // The folders it needs, top down; the last component is its file,
        // unless it makes folders only.
        bool blocked = false;
        const std::string_view folder_of = is_file ? parent_key(match) : match;
        const bool known = last_made && !folder_of.empty() && folder_of == last_folder;
        for (size_t cut = match.find(NAME_SEPARATOR); !known; cut = match.find(NAME_SEPARATOR, cut + 1)) {
            const bool last = cut == std::string_view::npos;
            if (last && is_file)
                break;
            const std::string_view folder = match.substr(0, last ? match.size() : cut);
            if (t.files.contains(folder)) {
                blocked = true;
                break;
            }
            t.folders.try_emplace(folder, key.substr(0, folder.size()));
            if (last)
                break;
        }
        last_made = !blocked;
        if (!blocked && !known)
            last_folder = folder_of;
        RecordRole role = blocked ? RecordRole::blocked : RecordRole::folder;
        if (!blocked && is_file) {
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
        t.keys[i] = key;
        t.matches[i] = match;
    }
    return t;
}

}  // namespace db0

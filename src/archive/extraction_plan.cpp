#include "archive/extraction_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace db0 {

namespace {

// One path a record needs: its file, or one of its folders.
struct PathKey {
    uint64_t hash;
    uint32_t record;  // index into the records
    uint16_t depth;   // components in the path
    bool is_file;
};

uint64_t extend_hash(uint64_t h, std::string_view component, bool first)
{
    // FNV-1a over the components joined by the separator.
    if (!first) {
        h ^= uint8_t(NAME_SEPARATOR);
        h *= 0x100000001B3ull;
    }
    for (unsigned char c : component) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

constexpr uint64_t HASH_START = 0xCBF29CE484222325ull;

// The path of `key` as a string, for the rare keys whose hashes meet.
std::string path_of(const DirectoryRecord& rec, const PathKey& key, NameDecoder& names, RecordPath& scratch)
{
    read_name(names, rec.name, scratch);
    std::string path;
    for (uint16_t i = 0; i < key.depth; ++i) {
        if (i != 0)
            path.push_back(NAME_SEPARATOR);
        path.append(i < scratch.folders.size() ? scratch.folders[i] : scratch.file);
    }
    return path;
}

}  // namespace

bool order_free(std::span<const DirectoryRecord> records, Codepage codepage)
{
    NameDecoder names(codepage);
    std::vector<PathKey> keys;
    keys.reserve(records.size() + records.size() / 8);
    RecordPath path;
    std::string last_folders;  // records mostly come folder by folder
    std::string folders_key;
    for (size_t r = 0; r < records.size(); ++r) {
        const DirectoryRecord& rec = records[r];
        if (read_name(names, rec.name, path).verdict != NameVerdict::ok)
            continue;
        // A path deeper than the key can count is not worth a fast path.
        if (path.folders.size() >= UINT16_MAX)
            return false;
        folders_key.clear();
        for (auto f : path.folders) {
            folders_key.append(f);
            folders_key.push_back(NAME_SEPARATOR);
        }
        const bool same_folders = r != 0 && folders_key == last_folders;
        uint64_t h = HASH_START;
        for (size_t i = 0; i < path.folders.size(); ++i) {
            h = extend_hash(h, path.folders[i], i == 0);
            if (!same_folders)
                keys.push_back({h, uint32_t(r), uint16_t(i + 1), false});
        }
        if (!path.file.empty())
            keys.push_back({extend_hash(h, path.file, path.folders.empty()), uint32_t(r),
                            uint16_t(path.folders.size() + 1), true});
        last_folders.swap(folders_key);
    }
    std::sort(keys.begin(), keys.end(),
              [](const PathKey& a, const PathKey& b) { return a.hash < b.hash; });
    RecordPath scratch;
    std::vector<std::pair<std::string, bool>> paths;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        bool any_file = keys[i].is_file;
        for (; j < keys.size() && keys[j].hash == keys[i].hash; ++j)
            any_file |= keys[j].is_file;
        // Equal hashes: a conflict when two of the paths are equal and one
        // of them is a file. Folder paths repeat freely. The paths are
        // sorted rather than compared pairwise, so that names made to
        // collide cost no more than n log n.
        if (j - i > 1 && any_file) {
            paths.clear();
            for (size_t k = i; k < j; ++k)
                paths.emplace_back(path_of(records[keys[k].record], keys[k], names, scratch), keys[k].is_file);
            std::sort(paths.begin(), paths.end());
            for (size_t k = 1; k < paths.size(); ++k)
                if (paths[k].first == paths[k - 1].first && (paths[k].second || paths[k - 1].second))
                    return false;
        }
        i = j;
    }
    return true;
}

}  // namespace db0

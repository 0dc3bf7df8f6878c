#include "extract/write_order.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format/file_names.h"
#include "platform/platform.h"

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

// A record's path as the system compares paths: the file names it creates
// (FileNames), and where the system folds letter case, each name's key.
class ComparedPath {
public:
    struct Paths {
        NameVerdict verdict = NameVerdict::ok;  // read_name's; the rest only when ok
        const RecordPath* keys = nullptr;   // equal for one file; nullptr: a name has no key
        const RecordPath* names = nullptr;  // as created
    };

    Paths of(NameDecoder& decoder, std::string_view name)
    {
        const NameReading reading = read_name(decoder, name, read_);
        if (reading.verdict != NameVerdict::ok)
            return {reading.verdict};
        const RecordPath& names = names_.of(read_, decoder, reading);
        if (!platform::NAMES_FOLD_CASE)
            return {NameVerdict::ok, &names, &names};
        const size_t count = names.folders.size() + 1;
        if (keys_.size() < count)
            keys_.resize(count);
        keyed_.folders.clear();
        for (size_t i = 0; i < names.folders.size(); ++i) {
            if (!platform::name_key(names.folders[i], keys_[i]))
                return {NameVerdict::ok, nullptr, &names};
            keyed_.folders.push_back(keys_[i]);
        }
        keyed_.file = {};
        if (!names.file.empty()) {
            if (!platform::name_key(names.file, keys_[count - 1]))
                return {NameVerdict::ok, nullptr, &names};
            keyed_.file = keys_[count - 1];
        }
        return {NameVerdict::ok, &keyed_, &names};
    }

private:
    RecordPath read_;
    FileNames names_;
    RecordPath keyed_;
    std::vector<std::string> keys_;
};

std::string joined(const RecordPath& p, uint16_t depth)
{
    std::string path;
    for (uint16_t i = 0; i < depth; ++i) {
        if (i != 0)
            path.push_back(NAME_SEPARATOR);
        path.append(i < p.folders.size() ? p.folders[i] : p.file);
    }
    return path;
}

// One path of a record, for the rare keys whose hashes meet.
struct SpelledPath {
    std::string key;      // as the system compares it
    bool is_file;
    std::string spelled;  // as created
    auto operator<=>(const SpelledPath&) const = default;
};

SpelledPath path_of(const DirectoryRecord& rec, const PathKey& key, NameDecoder& decoder, ComparedPath& scratch)
{
    const ComparedPath::Paths p = scratch.of(decoder, rec.name);
    return {joined(*p.keys, key.depth), key.is_file, joined(*p.names, key.depth)};
}

}  // namespace

bool order_free(std::span<const DirectoryRecord> records, Codepage codepage)
{
    NameDecoder names(codepage);
    std::vector<PathKey> keys;
    keys.reserve(records.size() + records.size() / 8);
    ComparedPath compared;
    std::string last_folders;  // records mostly come folder by folder
    std::string folders_key;
    for (size_t r = 0; r < records.size(); ++r) {
        const DirectoryRecord& rec = records[r];
        const ComparedPath::Paths found = compared.of(names, rec.name);
        if (found.verdict != NameVerdict::ok)
            continue;
        if (found.keys == nullptr)
            return false;
        const RecordPath& path = *found.keys;
        // A path deeper than the key can count is not worth a fast path.
        if (path.folders.size() >= UINT16_MAX)
            return false;
        // Spelled as created: where letter case is folded, two spellings
        // of one folder are not the same run of records.
        folders_key.clear();
        for (auto f : found.names->folders) {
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
    ComparedPath scratch;
    std::vector<SpelledPath> paths;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        bool any_file = keys[i].is_file;
        for (; j < keys.size() && keys[j].hash == keys[i].hash; ++j)
            any_file |= keys[j].is_file;
        // Equal hashes: a conflict when two of the paths are equal and one
        // of them is a file. Folder paths repeat freely, unless they are
        // spelled differently where letter case is folded: the folder then
        // gets the spelling of the record that comes first. The paths are
        // sorted rather than compared pairwise, so that names made to
        // collide cost no more than n log n.
        if (j - i > 1 && (any_file || platform::NAMES_FOLD_CASE)) {
            paths.clear();
            for (size_t k = i; k < j; ++k)
                paths.push_back(path_of(records[keys[k].record], keys[k], names, scratch));
            std::sort(paths.begin(), paths.end());
            for (size_t k = 1; k < paths.size(); ++k)
                if (paths[k].key == paths[k - 1].key &&
                    (paths[k].is_file || paths[k - 1].is_file || paths[k].spelled != paths[k - 1].spelled))
                    return false;
        }
        i = j;
    }
    return true;
}

}  // namespace db0

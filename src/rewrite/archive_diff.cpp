// diff_trees: two trees compared by path, and the layer between them.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "format/archive_format.h"
#include "layers/layer_paths.h"
#include "pack/archive_file.h"
#include "pack/archive_target.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/source_blocks.h"

namespace db0 {

namespace {

// The folders of a tree with nothing below them, as compared.
std::set<std::string> empty_folders(const Layer& t)
{
    // The direct parents of every file and folder; a folder missing from this set has nothing in
    // it. A folder that holds only an empty folder is not empty itself: of d and d/e, only d/e is
    // returned.
    std::unordered_set<std::string> holding;
    for (const LayerFile& f : t.files)
        holding.emplace(parent_key(f.match));
    for (const auto& [match, key] : t.folders)
        holding.emplace(parent_key(match));
    std::set<std::string> empty;
    for (const auto& [match, key] : t.folders)
        if (!holding.contains(match))
            empty.insert(match);
    return empty;
}

// Climbs from the parent of `match` to the top and asks at each level, so `match` itself doesn't
// count. With d in `folders`, d/x/1 lies below it and d does not.
bool lies_below_any(const std::string& match, const std::set<std::string>& folders)
{
    for (std::string_view p = parent_key(match); !p.empty(); p = parent_key(p))
        if (folders.contains(std::string(p)))
            return true;
    return false;
}

// Gives at least one component: an empty key yields one empty string, and two separators in a row
// yield an empty one between them.
std::vector<std::string> components_of(std::string_view key)
{
    std::vector<std::string> out;
    for (size_t at = 0;;) {
        const size_t cut = key.find(NAME_SEPARATOR, at);
        out.emplace_back(key.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
        if (cut == std::string_view::npos)
            return out;
        at = cut + 1;
    }
}

// What the layer from a to b holds.
struct LayerContents {
    std::vector<const LayerFile*> files;  // of b
    // Keys of the paths of a to take away (the topmost one), and of the
    // folders to make opaque; each with whether it comes from an archive.
    std::vector<std::pair<std::string, bool>> whiteouts;
    std::vector<std::pair<std::string, bool>> opaque;
    std::optional<BaseStamp> stamp;
};

// Made for a single run(): both trees are read, compare() fills entries_, changed_ and the sets of
// empty folders, and write_layer() builds a layer from these if one is asked for. Each step rests
// on what the one before left in the members, so their order can't change. changed_ points into
// trees_, which must stay as loaded until the end. The options and the report are held by
// reference and must outlive the object.
class Differ {
public:
    Differ(const DiffOptions& options, RewriteReport& report) : options_(options), report_(report) {}

    DiffResult run()
    {
        const LayerOptions o{options_.names, platform::NAMES_FOLD_CASE, false};
        if (!read_layers(std::vector<std::string>{options_.a, options_.b}, o, std::nullopt, report_, trees_))
            return result_;
        if (!compare())
            return result_;
        if (!options_.layer.empty() && !write_layer())
            return result_;
        result_.done = true;
        return result_;
    }

private:
    const Layer& a() const { return *trees_[0]; }
    const Layer& b() const { return *trees_[1]; }

    void add(DiffKind kind, const std::string& match, const std::string& key, bool folder, uint64_t size_a,
             uint64_t size_b)
    {
        entries_.emplace_back(match, DiffEntry{kind, key, folder, size_a, size_b});
    }

    // Walks both file lists side by side, which needs each sorted by `match`. A path in one list
    // only becomes an entry at once; a path in both waits in `pairs`, so that the contents are
    // compared in one call. With f and h in a, and g and h in b, f is removed, g is added and h
    // becomes a pair.
    bool compare()
    {
        std::vector<std::pair<ContentRef, ContentRef>> pairs;
        std::vector<std::pair<const LayerFile*, const LayerFile*>> both;
        const auto& fa = a().files;
        const auto& fb = b().files;
        for (size_t i = 0, j = 0; i < fa.size() || j < fb.size();) {
            if (j == fb.size() || (i < fa.size() && fa[i].match < fb[j].match)) {
                add(DiffKind::removed, fa[i].match, fa[i].key, false, fa[i].size, 0);
                ++i;
            } else if (i == fa.size() || fb[j].match < fa[i].match) {
                add(DiffKind::added, fb[j].match, fb[j].key, false, 0, fb[j].size);
                changed_.push_back(&fb[j]);
                ++j;
            } else {
                pairs.emplace_back(fa[i].content, fb[j].content);
                // Must grow in step with `pairs`: verdict k is matched to both[k] below.
                both.emplace_back(&fa[i], &fb[j]);
                ++i;
                ++j;
            }
        }
        const std::vector<ContentVerdict> verdicts = compare_contents(pairs, options_.threads);
        if (platform::check_interruption() != 0) {
            report_.problem(options_.a, "stopped", platform::error_text(platform::INTERRUPTED));
            return false;
        }
        bool ok = true;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const ContentVerdict& v = verdicts[k];
            const auto [x, y] = both[k];
            // A file whose content can't be compared is reported and the loop goes on, so that one
            // run names all of them. `ok` then keeps a layer from being written.
            if (!v.failure.what.empty()) {
                report_.problem((v.failed_second ? y : x)->shown, v.failure.what, v.failure.reason);
                ok = false;
            } else if (!v.same) {
                add(DiffKind::changed, y->match, y->key, false, x->size, y->size);
                changed_.push_back(y);
            } else if (x->content.is_record() && y->content.is_record() && !v.same_stored) {
                // The same content in another stored form, which is asked only of two archive
                // records. It is listed but still counts as the same and stays out of changed_, so
                // the layer doesn't carry it.
                add(DiffKind::stored_otherwise, y->match, y->key, false, x->size, y->size);
                ++result_.same;
            } else {
                ++result_.same;
            }
        }
        // Only empty folders get entries of their own; the others show through what lies below
        // them. A folder that is empty in b but full in a is no addition, since a has it too.
        // contents() uses both sets again.
        empty_a_ = empty_folders(a());
        empty_b_ = empty_folders(b());
        for (const std::string& f : empty_b_)
            if (!a().folders.contains(f))
                add(DiffKind::added, f, b().folders.at(f), true, 0, 0);
        for (const std::string& f : empty_a_)
            if (!b().folders.contains(f))
                add(DiffKind::removed, f, a().folders.at(f), true, 0, 0);
        // Folder entries were appended after the files, so the whole list is put in order here. A
        // stable sort keeps the file's entry first where a file in one tree and an empty folder in
        // the other share a path.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& [match, e] : entries_)
            result_.entries.push_back(std::move(e));
        return ok;
    }

    // --- the layer

    LayerContents contents()
    {
        LayerContents c;
        c.files = changed_;
        const bool from_archive = a().is_archive;
        std::unordered_set<std::string> b_files;
        for (const LayerFile& f : b().files)
            b_files.insert(f.match);
        const auto in_b = [&](const std::string& match) {
            return b().folders.contains(match) || b_files.contains(match);
        };
        // Folders that hold nothing in b but something in a, or that a
        // lacks: opaque, which keeps them and takes all below them away.
        std::set<std::string> opaque;
        for (const std::string& f : empty_b_)
            if (!empty_a_.contains(f)) {
                // With d/x in a and an empty d in b, one marker in d does the work of a whiteout
                // for each path below it. A folder that a lacks needs the marker too: folders of
                // the layer are made only to hold a file, and this is the only one it would have.
                opaque.insert(f);
                c.opaque.emplace_back(b().folders.at(f), b().is_archive);
            }
        // The topmost paths of a that b lacks: their folder is b's.
        const auto topmost = [&](const std::string& match) {
            const std::string parent(parent_key(match));
            // One whiteout takes away everything below its path, so deeper paths are passed over.
            // With d/x/1 and d/y in a and only d/y in b, d/x is taken because its parent d is a
            // folder of b, while d/x/1 is not because d/x is gone from b. A path that is a file in
            // one tree and a folder in the other gets none, as b still has that path.
            return !in_b(match) && (parent.empty() || b().folders.contains(parent)) && !opaque.contains(parent) &&
                   !lies_below_any(match, opaque);
        };
        for (const LayerFile& f : a().files)
            if (topmost(f.match))
                c.whiteouts.emplace_back(f.key, from_archive);
        for (const auto& [match, key] : a().folders)
            if (topmost(match))
                c.whiteouts.emplace_back(key, from_archive);
        if (a().is_archive) {
            BaseStamp s;
            if (const int err = stamp_of(a().archive.stream.file(), s); err != 0) {
                report_.problem(options_.a, err == platform::INTERRUPTED ? "stopped" : "reading the archive",
                                platform::error_text(err));
                c.stamp.reset();
                // The return value has no room for an error, so write_layer() asks this flag right
                // after the call, before it writes anything.
                failed_ = true;
            } else {
                c.stamp = s;
            }
        }
        return c;
    }

    // A component of a key as a file name: an archive's names as bytes
    // are the system's own names only where those are bytes.
    std::string disk_name(const std::string& component, bool from_archive) const
    {
        // A layer can mix both kinds of key: whiteouts follow the kind of a, files and opaque
        // markers that of b.
        if (!from_archive || options_.names != Codepage::bytes)
            return component;
        std::string name;
        platform::name_from_bytes(component, name);
        return name;
    }

    bool write_layer()
    {
        LayerContents c = contents();
        if (failed_)
            return false;
        result_.layer_files = c.files.size();
        result_.layer_removals = c.whiteouts.size() + c.opaque.size();
        result_.layer_stamped = c.stamp.has_value();
        const std::string& out = options_.layer;
        // The name must be longer than the suffix: out.db0 makes an archive, while a path of just
        // .db0 makes a folder.
        const bool archive = out.size() > 4 && out.ends_with(".db0");
        return archive ? write_archive(c) : write_folder(c);
    }

    // --- a folder layer

    bool write_folder(const LayerContents& c)
    {
        const std::string& out = options_.layer;
        int error = 0;
        platform::FileInfo info;
        // A path that path_info() can't describe goes on to open_folder() below, which may create
        // it. One that is there must be a folder that opens, can be listed and holds nothing, so a
        // layer is never mixed with other files.
        if (platform::path_info(out, info) == 0) {
            std::vector<std::string> names;
            platform::Folder there = platform::open_folder(out, {.list = true}, error);
            if (info.kind != platform::FileKind::folder || !there.valid() || platform::list_folder(there, names) != 0 ||
                !names.empty())
                return fail(out, "refused", "it exists; the layer goes into a new or empty folder");
        }
        // The root, under the empty key, is where folder() ends its climb, so it must be in the
        // map before the first write_file().
        folders_[""] = platform::open_folder(out, {.create = true}, error);
        if (!folders_[""].valid())
            return fail(out, "creating the folder", platform::error_text(error));
        std::vector<SourceItem> items;
        for (const LayerFile* f : c.files)
            items.push_back({f->content, BlockWant::raw, f->shown});
        // Item i belongs to c.files[i], and the loop below relies on that when it asks for block
        // i.
        SourceBlocks blocks(std::move(items), CompressionLevel::store, options_.threads);
        for (size_t i = 0; i < c.files.size(); ++i)
            if (!write_file(c.files[i]->key, b().is_archive, &blocks, i, {}))
                return false;
        for (const auto& [key, from_archive] : c.whiteouts)
            if (!write_file(child_key(parent_key(key), std::string(WHITEOUT_PREFIX) + std::string(last_component(key))),
                            from_archive, nullptr, 0, {}))
                return false;
        for (const auto& [key, from_archive] : c.opaque)
            if (!write_file(child_key(key, OPAQUE_MARKER), from_archive, nullptr, 0, {}))
                return false;
        // Written last, so a folder left behind by an earlier failure carries no stamp.
        if (c.stamp) {
            const std::string text = stamp_text(*c.stamp, options_.a);
            if (!write_file(std::string(BASE_STAMP_NAME), false, nullptr, 0,
                            {reinterpret_cast<const uint8_t*>(text.data()), text.size()}))
                return false;
        }
        return true;
    }

    // The folder `key` below the layer's, made where it is not there.
    const platform::Folder* folder(const std::string& key, bool from_archive)
    {
        // Climbs until it meets a folder that is already open, then makes the missing ones on the
        // way back, each inside its parent. For d/e/f with only the root open, that is d, then
        // d/e, then d/e/f. The pointers handed out stay valid while others are added, because a
        // std::map doesn't move its elements.
        if (const auto it = folders_.find(key); it != folders_.end())
            return &it->second;
        const platform::Folder* parent = folder(std::string(parent_key(key)), from_archive);
        if (parent == nullptr)
            return nullptr;
        int error = 0;
        platform::Folder f =
            platform::open_folder_in(*parent, disk_name(std::string(last_component(key)), from_archive), {.create = true},
                                     error);
        if (!f.valid()) {
            fail(options_.layer + "/" + key, "creating the folder", platform::error_text(error));
            return nullptr;
        }
        return &(folders_[key] = std::move(f));
    }

    // Writes the file `key` of the layer: block `i` of `blocks`, or `bytes`.
    bool write_file(const std::string& key, bool from_archive, SourceBlocks* blocks, size_t i,
                    std::span<const uint8_t> bytes)
    {
        const platform::Folder* in = folder(std::string(parent_key(key)), from_archive);
        if (in == nullptr)
            return false;
        int error = 0;
        const std::string shown = options_.layer + "/" + key;
        // Exclusive creation: if two keys come to the same name on the disk, the second fails
        // instead of writing over the first.
        const platform::File file = platform::create_file(
            *in, disk_name(std::string(last_component(key)), from_archive), platform::Create::exclusive, error);
        if (!file.valid())
            return fail(shown, "creating the file", platform::error_text(error));
        const auto sink = [&](std::span<const uint8_t> piece) {
            if (const int err = platform::check_interruption(); err != 0)
                return err;
            return platform::write_all(file, piece.data(), piece.size());
        };
        int err = 0;
        if (blocks != nullptr) {
            FreshBlock made;
            EntryFailure failure;
            // A result below 0 means the source gave no block, and `failure` is reported under the
            // source's name. Above 0 it is the sink's own error and is reported for the file being
            // written.
            err = blocks->next(i, sink, made, failure);
            if (err < 0)
                return fail(blocks->item(i).shown, failure.what, failure.reason);
        } else if (!bytes.empty()) {
            err = sink(bytes);
        }
        if (err != 0)
            return fail(shown, err == platform::INTERRUPTED ? "stopped" : "writing the file", platform::error_text(err));
        return true;
    }

    // --- an archive layer

    bool write_archive(const LayerContents& c)
    {
        const std::string& out = options_.layer;
        std::optional<platform::FileId> existing;
        if (!check_target(out, {options_.force, "it exists", {}}, report_, existing))
            return false;
        // Every record in byte order of its name, as db0 pack orders them.
        struct Entry {
            // The data of an entry comes from `item` for a file and from `bytes` for the stamp;
            // whiteouts and opaque markers set neither.
            std::string name;
            SourceItem item;
            std::string bytes;
            uint32_t unexamined = 0;
        };
        std::vector<Entry> entries;
        RecordNaming naming(options_.names);
        // Whiteouts and markers are new names and have to be put into record form here; a file of
        // b brings its record name along.
        const auto named = [&](const std::string& key) {
            std::string name;
            naming.name(components_of(key), false, name);
            return name;
        };
        for (const LayerFile* f : c.files)
            entries.push_back({f->name, {f->content, BlockWant::smaller, f->shown}, {},
                               f->content.is_record() ? f->content.record->unexamined : 0});
        for (const auto& [key, from_archive] : c.whiteouts)
            entries.push_back(
                {named(child_key(parent_key(key), std::string(WHITEOUT_PREFIX) + std::string(last_component(key)))),
                 {},
                 {},
                 0});
        for (const auto& [key, from_archive] : c.opaque)
            entries.push_back({named(child_key(key, OPAQUE_MARKER)), {}, {}, 0});
        if (c.stamp)
            entries.push_back({std::string(BASE_STAMP_NAME), {}, stamp_text(*c.stamp, options_.a), 0});
        // Sorting has to come before the items are handed to SourceBlocks, since block i is taken
        // for entries[i] from then on.
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });

        int error = 0;
        ArchiveFile file = ArchiveFile::create(out, error);
        if (!file.valid())
            return fail(out, "creating the archive", platform::error_text(error));
        const auto check = [&](int err) {
            if (err == 0)
                return true;
            const ArchiveFile::Failure f = file.failure();
            return fail(out, f.what, f.reason);
        };
        // Holds the place with a directory offset of 0. The real offset is known only after the
        // last block and is written over this one at the end.
        if (!check(file.append(archive_header_bytes({0, 0}))))
            return false;
        std::vector<SourceItem> items;
        for (const Entry& e : entries)
            items.push_back(e.item);
        SourceBlocks blocks(std::move(items), CompressionLevel::fast, options_.threads);
        // The directory starts with an empty record, so entries[i] becomes records[i + 1].
        std::vector<RecordFields> records = {RecordFields{}};
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint64_t at = file.position();
            FreshBlock made;
            EntryFailure failure;
            const int err = blocks.next(i, [&](std::span<const uint8_t> piece) { return file.append(piece); }, made,
                                        failure);
            if (err < 0)
                return fail(entries[i].item.shown, failure.what, failure.reason);
            if (!check(err) ||
                !check(file.append({reinterpret_cast<const uint8_t*>(entries[i].bytes.data()), entries[i].bytes.size()})))
                return false;
            // A file of 1,000 bytes packed into 400 is recorded with size 1,000 and stored size
            // 400. An entry with `bytes` is stored as it is, so both sizes are equal.
            const uint64_t stored = made.stored_size + entries[i].bytes.size();
            const uint64_t size = entries[i].bytes.empty() ? made.file_size : stored;
            // Tested before the casts to uint32_t below, which would silently drop the high bits
            // of a larger offset or size.
            if (at + stored > MAX_ARCHIVE_BYTES)
                return fail(out, "refused", past_4_gib(at + stored, true));
            records.push_back({entries[i].name, uint32_t(at), uint32_t(size), uint32_t(stored), entries[i].unexamined});
        }
        const uint64_t directory_at = file.position();
        const std::vector<uint8_t> block = directory_block_bytes({}, serialize_directory(records));
        if (directory_at + block.size() > MAX_ARCHIVE_BYTES)
            return fail(out, "refused", past_4_gib(directory_at + block.size(), false));
        // The directory goes in first, then the header that points at it, then the commit, and
        // each step runs only if the one before it succeeded.
        return check(file.append(block)) && check(file.write_at(0, archive_header_bytes({0, uint32_t(directory_at)}))) &&
               check(file.commit());
    }

    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const DiffOptions& options_;
    RewriteReport& report_;
    std::vector<std::unique_ptr<Layer>> trees_;
    std::vector<std::pair<std::string, DiffEntry>> entries_;  // by match
    std::vector<const LayerFile*> changed_;  // b's files that a lacks or holds otherwise
    std::set<std::string> empty_a_, empty_b_;
    std::map<std::string, platform::Folder> folders_;  // the layer's, by key
    bool failed_ = false;
    DiffResult result_;
};

}  // namespace

const char* diff_kind_name(DiffKind kind)
{
    switch (kind) {
    case DiffKind::added:
        return "added";
    case DiffKind::removed:
        return "removed";
    case DiffKind::changed:
        return "changed";
    case DiffKind::stored_otherwise:
        return "stored";
    }
    return "?";
}

DiffResult diff_trees(const DiffOptions& options, RewriteReport& report)
{
    return Differ(options, report).run();
}

}  // namespace db0

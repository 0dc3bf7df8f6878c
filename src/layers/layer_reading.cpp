// read_layer and check_layer_bases: a layer's files, markers and stamp.
#include <algorithm>
#include <unordered_map>

#include "format/record_contents.h"
#include "layers/extracted_tree.h"
#include "layers/layer_paths.h"
#include "layers/layer_stack.h"
#include "layers/sha256.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// A stamp is a few lines; anything longer is not one.
constexpr uint64_t MAX_STAMP_BYTES = 64 * 1024;

// Returns false whatever it is given, so a caller can report a problem and give up in one return
// statement, or clear its own ok flag and carry on.
bool fail(PackReport& report, std::string_view subject, std::string_view what, std::string_view reason)
{
    report.problem(subject, what, reason);
    return false;
}

// What the messages call it: db0 diff reads its trees without markers, and
// they are no layers there.
std::string opening(const LayerOptions& options)
{
    return options.markers ? "opening the layer" : "opening the tree";
}

// Takes the stamp, a marker or a file at `key`; false when refused.
class LayerBuilder {
public:
    // The builder keeps references only, so the layer, the options and the report must outlive it.
    // It is filled by add and add_folder in any order, and finish comes once after them, because
    // that is what sorts the lists.
    LayerBuilder(Layer& layer, const LayerOptions& options, PackReport& report)
        : layer_(layer), options_(options), report_(report)
    {
    }

    // Routes one path by its last component. The caller's content is a view made of pointers into
    // the layer's own entries or records, so those vectors must not be sorted or grown once the
    // first path is added.
    bool add(std::string key, const std::string& name, uint64_t size, ContentRef content, std::string shown)
    {
        const std::string_view leaf = last_component(key);
        // The whole key is compared, not the leaf, so only a stamp at the top of the layer counts.
        // The same name inside a subfolder goes on as an ordinary file.
        if (options_.markers && key == BASE_STAMP_NAME)
            return read_stamp(content, size, shown);
        if (options_.markers && (leaf == OPAQUE_MARKER || leaf.starts_with(WHITEOUT_PREFIX)))
            return add_removal(key, leaf, std::move(shown));
        // Folders are gathered only for plain trees; with markers on, a layer's folders are merely
        // implied by the paths of its files.
        if (!options_.markers)
            add_folders_above(key);
        LayerFile f;
        // Must come before the next statement, which moves the key away. The leaf is a view into
        // that key too, so it can't be used after this point either.
        f.match = matched(key);
        f.key = std::move(key);
        f.name = name;
        f.size = size;
        f.content = content;
        f.shown = std::move(shown);
        layer_.files.push_back(std::move(f));
        return true;
    }

    // Turns a marker's path into the path it acts on. A whiteout in "data\maps" whose leaf is the
    // prefix followed by "level1.bin" gets the key "data\maps\level1.bin", while an opaque marker
    // there gets "data\maps". An opaque marker at the top gets "", which stands for the whole
    // tree.
    bool add_removal(const std::string& key, std::string_view leaf, std::string shown)
    {
        LayerRemoval r;
        // Settled first, so that an opaque marker whose name also begins with the whiteout prefix
        // is not taken for a whiteout.
        r.opaque = leaf == OPAQUE_MARKER;
        if (!r.opaque && leaf.size() == WHITEOUT_PREFIX.size())
            return fail(report_, shown, "refused", "a whiteout that names nothing");
        r.key = r.opaque ? std::string(parent_key(key)) : child_key(parent_key(key), leaf.substr(WHITEOUT_PREFIX.size()));
        r.match = matched(r.key);
        r.shown = std::move(shown);
        layer_.removals.push_back(std::move(r));
        return true;
    }

    // A folder of a plain tree, and the ones above it.
    void add_folder(const std::string& key)
    {
        // If two spellings fold to one match, the first one met stays as the folder's key.
        layer_.folders.try_emplace(matched(key), key);
        add_folders_above(key);
    }

    void add_folders_above(const std::string& key)
    {
        // For "data\maps\level1.bin" this enters "data\maps", then "data". It can stop at a folder
        // that is already there, because whoever entered that one went on to enter the folders
        // above it.
        for (std::string_view p = parent_key(key); !p.empty(); p = parent_key(p))
            if (!layer_.folders.try_emplace(matched(std::string(p)), std::string(p)).second)
                break;
    }

    // Sorts what was taken, and with letter case folded refuses paths
    // that fold to one.
    bool finish()
    {
        // Sorting puts files with equal matches side by side, which the neighbour comparison below
        // depends on.
        const auto by_match = [](const auto& a, const auto& b) { return a.match < b.match; };
        std::sort(layer_.files.begin(), layer_.files.end(), by_match);
        std::sort(layer_.removals.begin(), layer_.removals.end(), by_match);
        // Without folding, the match is the key itself, so letter case can't bring two paths
        // together.
        if (!options_.fold_case)
            return true;
        bool ok = true;
        // Filled completely before it is searched: a file "data" sorts ahead of "data\a.bin", so a
        // single pass would look it up before the folder "data" had been entered.
        std::unordered_map<std::string, size_t> folders;  // a folder's path, folded: a file below it
        for (size_t i = 0; i < layer_.files.size(); ++i) {
            const LayerFile& f = layer_.files[i];
            // one_path returns false each time, so ok can only fall, and the loop goes on to
            // report the other clashes as well.
            if (i > 0 && layer_.files[i - 1].match == f.match)
                ok = one_path(layer_.files[i - 1], f);
            for (std::string_view p = parent_key(f.match); !p.empty(); p = parent_key(p))
                folders.try_emplace(std::string(p), i);
        }
        // Catches a file whose folded path is also a folder: the file "Data" beside "data\a.bin"
        // gives "data" for both, and the file found below the folder is the one named in the
        // message.
        for (const LayerFile& f : layer_.files)
            if (const auto it = folders.find(f.match); it != folders.end())
                ok = one_path(f, layer_.files[it->second]);
        return ok;
    }

private:
    std::string matched(const std::string& key) const
    {
        // In the bytes code page the keys are not known to be UTF-8, so only ASCII letters are
        // folded there.
        return options_.fold_case ? fold_case(key, options_.names != Codepage::bytes) : key;
    }

    bool one_path(const LayerFile& a, const LayerFile& b)
    {
        return fail(report_, b.shown, "refused",
                    "it and " + a.shown + " are one path when letter case is folded");
    }

    bool read_stamp(const ContentRef& content, uint64_t size, const std::string& shown)
    {
        // Checked before anything is read, so an oversized file under the stamp's name is never
        // loaded into memory.
        if (size > MAX_STAMP_BYTES)
            return fail(report_, shown, "reading the base stamp", "longer than " + bytes_count(MAX_STAMP_BYTES));
        std::string text;
        std::string why;
        if (!read_small(content, text, why))
            return fail(report_, shown, "reading the base stamp", why);
        layer_.base = parse_stamp(text, why);
        return layer_.base ? true : fail(report_, shown, "reading the base stamp", why);
    }

    // The bytes of a small content, whole.
    static bool read_small(const ContentRef& content, std::string& text, std::string& why)
    {
        if (content.is_record()) {
            HeapBuffer input, output;
            const int64_t n = expand_or_read(content, input, output, why);
            if (n < 0)
                return false;
            text.assign(reinterpret_cast<const char*>(output.data()), size_t(n));
            return true;
        }
        EntryFailure failure;
        const platform::File file = open_entry(*content.root, *content.entry, false, failure);
        text.resize(size_t(content.entry->size));
        if (!file.valid() ||
            !read_entry_bytes(file, 0, reinterpret_cast<uint8_t*>(text.data()), text.size(), failure)) {
            why = failure.reason;
            return false;
        }
        return true;
    }

    static int64_t expand_or_read(const ContentRef& content, HeapBuffer& input, HeapBuffer& output, std::string& why)
    {
        const DirectoryRecord& r = *content.record;
        // A compressed record goes through the expander, whose callback hands its reason back
        // through why. A stored one is read directly into the output, and the input buffer stays
        // unused.
        if (!r.is_stored())
            return expand_record(*content.archive, r, input, output,
                                 [&](std::string_view, std::string reason) { why = std::move(reason); });
        output = HeapBuffer::allocate(r.file_size);
        if (output.failed() || content.archive->read_at_zero_filled(r.data_offset, output.data(), r.file_size).error)
            return -1;
        return r.file_size;
    }

    Layer& layer_;
    const LayerOptions& options_;
    PackReport& report_;
};

bool read_folder_layer(Layer& layer, const LayerOptions& options, std::optional<platform::FileId> skip,
                       PackReport& report)
{
    int error = 0;
    layer.root = platform::open_folder(layer.path, {.list = true}, error);
    if (!layer.root.valid())
        return fail(report, layer.path, opening(options), platform::error_text(error));
    ScanOptions scan;
    scan.shown_root = layer.path;
    scan.skip = skip;
    scan.names = options.names;
    if (!scan_tree(layer.root, scan, report, layer.entries))
        return false;
    // Has to happen before the loop below, which keeps the address of each entry; sorting
    // afterwards would leave those addresses pointing at other entries.
    std::sort(layer.entries.begin(), layer.entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    std::string prefix = layer.path;
    // "mods" and "mods/" both show a file as "mods/a.bin", without a doubled slash.
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    LayerBuilder builder(layer, options, report);
    bool ok = true;
    // With markers on, a folder that holds nothing is passed over: it neither adds nor removes a
    // path.
    for (const PackEntry& e : layer.entries)
        if (e.folder_only && !options.markers)
            builder.add_folder(entry_key(e));
        else if (!e.folder_only)
            ok = builder.add(entry_key(e), e.name, e.size, ContentRef{nullptr, nullptr, &layer.root, &e, false},
                             prefix + e.path) &&
                 ok;
    // finish is called first for the same reason: clashes of letter case are told even when some
    // path was already refused.
    return builder.finish() && ok;
}

bool read_archive_layer(Layer& layer, const LayerOptions& options, PackReport& report)
{
    int error = 0;
    if (!open_archive(platform::Folder::current(), layer.path, layer.archive, error))
        return fail(report, layer.path, opening(options), platform::error_text(error));
    // A file that can't be an archive at all gets the line every command
    // says of it, in place of the damage that explains it.
    if (const auto no_archive = verdict_finding(layer.archive))
        return fail(report, no_archive->subject, no_archive->what, no_archive->reason);
    layer.listing = list_records(layer.archive);
    // Damage found on opening takes precedence over damage found while listing, and only the first
    // finding is quoted.
    const std::vector<Finding>& damage =
        !layer.archive.problems.empty() ? layer.archive.problems : layer.listing.problems;
    if (!damage.empty())
        return fail(report, layer.path, "refused",
                    std::string(options.markers ? "the layer's" : "the archive's") + " directory is damaged (" +
                        damage.front().what + ": " + damage.front().reason + ")");
    // Paths fold below, where two files that would be one are refused:
    // extraction that folded them would hide that.
    const ExtractedTree tree = extract_tree(layer.listing.records, options.names, false);
    LayerBuilder builder(layer, options, report);
    bool ok = true;
    if (!options.markers)
        for (const auto& [match, key] : tree.folders)
            builder.add_folder(std::string(key));
    for (size_t i = 0; i < layer.listing.records.size(); ++i) {
        // The roles and keys run parallel to the records, by index. Records with another role,
        // such as folders, are not taken as files here.
        if (tree.roles[i] != RecordRole::file)
            continue;
        const DirectoryRecord& r = layer.listing.records[i];
        std::string shown = layer.path + "/" + std::string(tree.keys[i]);
        // Starts just past the layer's path and the slash, so backslashes in the path itself are
        // kept. With "mod.bin", 7 characters long, it starts at 8, and "data\maps\level1.bin" is
        // shown as "mod.bin/data/maps/level1.bin".
        std::replace(shown.begin() + long(layer.path.size()) + 1, shown.end(), NAME_SEPARATOR, '/');
        ok = builder.add(std::string(tree.keys[i]), std::string(r.name), r.file_size,
                         ContentRef{&layer.archive.stream, &r, nullptr, nullptr, false}, std::move(shown)) &&
             ok;
    }
    return builder.finish() && ok;
}

}  // namespace

std::unique_ptr<Layer> read_layer(const std::string& path, const LayerOptions& options,
                                  std::optional<platform::FileId> skip, PackReport& report)
{
    // Allocated on the heap because the file contents hold addresses of the layer's own root and
    // archive stream. Handing over the pointer leaves those valid, where moving the Layer itself
    // would not.
    auto layer = std::make_unique<Layer>();
    layer->path = path;
    platform::FileInfo info;
    if (const int err = platform::path_info(path, info); err != 0) {
        fail(report, path, opening(options), platform::error_text(err));
        return nullptr;
    }
    // Whatever is not a folder is tried as an archive, and skip has a meaning only for folders.
    layer->is_archive = info.kind != platform::FileKind::folder;
    const bool ok = layer->is_archive ? read_archive_layer(*layer, options, report)
                                      : read_folder_layer(*layer, options, skip, report);
    return ok ? std::move(layer) : nullptr;
}

bool read_layers(std::span<const std::string> paths, const LayerOptions& options,
                 std::optional<platform::FileId> skip, PackReport& report, std::vector<std::unique_ptr<Layer>>& out)
{
    bool ok = true;
    for (const std::string& path : paths) {
        // A layer that failed is pushed as null, which keeps the order of the paths and lets the
        // remaining ones be read and reported. The pointers may be used without a check only when
        // this returns true.
        out.push_back(read_layer(path, options, skip, report));
        ok = out.back() != nullptr && ok;
    }
    return ok;
}

// Expects layers without nulls, so read_layers must have succeeded first. A layer that carries no
// stamp is accepted for any base.
bool check_layer_bases(std::span<const std::unique_ptr<Layer>> layers, const platform::File& base,
                       const std::string& archive, bool any_base, std::optional<BaseStamp>& stamp,
                       PackReport& report)
{
    bool ok = true;
    for (const auto& layer : layers) {
        if (!layer->base)
            continue;
        // The base is stamped at most once, at the first layer that needs it, and the result stays
        // with the caller. If it is already filled in, or no layer has a stamp, the base isn't
        // read here.
        if (!stamp) {
            BaseStamp s;
            if (const int err = stamp_of(base, s); err != 0)
                return fail(report, archive, err == platform::INTERRUPTED ? "stopped" : "reading the archive",
                            platform::error_text(err));
            stamp = s;
        }
        if (*layer->base == *stamp)
            continue;
        const std::string said = "made against an archive of " + std::to_string(layer->base->size) +
                                 " bytes, SHA-256 " + digest_hex(layer->base->sha256) + "; " + archive + " has " +
                                 std::to_string(stamp->size) + " bytes, SHA-256 " + digest_hex(stamp->sha256);
        // With any_base a mismatch leaves ok alone. Otherwise the loop still goes on, so each
        // mismatched layer gets its own message.
        if (any_base)
            report.warning(layer->path, "warning", said + "; taken all the same (--any-base)");
        else
            ok = fail(report, layer->path, "refused", said + " (--any-base takes it all the same)");
    }
    return ok;
}

}  // namespace db0

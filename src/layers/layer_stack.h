// Mods as layers: folders of files laid out as db0 unpack writes them below
// "gamedata", or archives, applied over a base archive in order, a later
// one winning over the earlier ones and the base. What the user sees of it
// (db0 update, layers, diff --layer, mount --layer) is in `man db0`,
// LAYERS; what the code guarantees:
//
// - A layer's paths are keys (layer_paths.h): a folder's files by their
//   path below it, an archive's by the paths its extraction writes
//   (extracted_tree.h). Paths are compared as keys, or with letter case
//   folded (LayerOptions::fold_case).
// - In a layer, a file ".wh.NAME" removes NAME (a file, or a folder with
//   everything below it) from what lies below the layer, and a file
//   ".wh..wh..opq" makes its folder opaque: everything below it that lies
//   below the layer goes, the folder itself stays. A file at the top
//   named ".db0-base" is the layer's base stamp (base_stamp.h). None of
//   them is a file of the layer. Folders that hold no file add nothing,
//   as db0 update has always taken them; an archive's records of folders
//   alike.
// - What lies below a layer is the base with the layers before it
//   applied: a view of paths. A layer first takes away what its whiteouts
//   and opaque folders name, and what its files stand in the way of (a
//   file where the view has a folder takes the folder away, and a folder
//   that a file of the layer needs takes away a file of that path), then
//   sets its files: each one replaces the file of its path, or is added.
//   The view is what the result's directory would hold, record by
//   record, so the result extracts to it (blocked records that would
//   come through are taken away too).
// - Nothing here writes: the result is a Stack, which a writer turns into
//   an archive (rewrite/archive_rewrite.h) and the mount into a tree
//   (mount/archive_mount.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/archive_inspection.h"
#include "layers/base_stamp.h"
#include "layers/content_compare.h"
#include "names/name_codepage.h"
#include "pack/archive_packer.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

inline constexpr std::string_view WHITEOUT_PREFIX = ".wh.";
inline constexpr std::string_view OPAQUE_MARKER = ".wh..wh..opq";

struct LayerOptions {
    // The code page the names are read and written in (names/name_codepage.h).
    Codepage names = Codepage::bytes;
    // Compare paths with letter case folded (fold_case()); the caller sets
    // it where the system always folds (platform::NAMES_FOLD_CASE).
    bool fold_case = false;
    // Take whiteouts, opaque markers and the base stamp for what they
    // are; without, a plain tree: they are files like any other, and
    // Layer::folders holds every folder.
    bool markers = true;
};

// One file a layer sets.
struct LayerFile {
    std::string key;    // its path as the layer names it
    std::string match;  // as paths are compared
    std::string name;   // the record name it is added under, in the code page
    uint64_t size = 0;  // its length (an archive record: its file_size)
    ContentRef content;
    std::string shown;  // how reports name it: the layer's path and the path below it
};

// One whiteout or opaque folder of a layer.
struct LayerRemoval {
    std::string key;  // the path removed, or the folder made opaque
    std::string match;
    std::string shown;  // the marker file, for reports
    bool opaque = false;
};

struct Layer {
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::string path;  // as given
    bool is_archive = false;
    std::optional<BaseStamp> base;
    std::vector<LayerFile> files;        // in order of `match`
    std::vector<LayerRemoval> removals;  // in order of `match`
    // A plain tree's folders, those above its files and the empty ones
    // (an archive's: those its extraction makes): match -> key.
    std::map<std::string, std::string> folders;

    // What the contents point into: the folder and its scan, or the
    // archive and its records.
    platform::Folder root;
    std::vector<PackEntry> entries;
    InspectedArchive archive;
    Listing listing;
};

// Reads the layer at `path`: a folder, or an archive (a file of any
// other kind). A folder is scanned as db0 pack scans one (names refused as
// it refuses them, links and special files passed over with a warning),
// leaving out the file `skip` (the archive being written, should it lie
// there). Refused, every reason reported, giving nullptr: a layer that
// can't be opened or read, a name that can't be packed, an archive whose
// directory is damaged, an unreadable .db0-base, a whiteout that names
// nothing (".wh." alone), and, with fold_case, two files whose paths fold
// to one (or a file and a folder), naming both.
std::unique_ptr<Layer> read_layer(const std::string& path, const LayerOptions& options,
                                  std::optional<platform::FileId> skip, PackReport& report);

// read_layer() for each of `paths`, in order, into `out`. Returns false
// when any was refused, every reason reported.
bool read_layers(std::span<const std::string> paths, const LayerOptions& options,
                 std::optional<platform::FileId> skip, PackReport& report, std::vector<std::unique_ptr<Layer>>& out);

// What one layer does to one path.
enum class LayerAction : uint8_t {
    adds,      // a file where the view had none
    replaces,  // a file where the view had another
    removes,   // takes away what the view had there (and below)
    same,      // a file with the same bytes as the view had there
};
// "adds", "replaces", "removes", "same bytes as below".
const char* action_name(LayerAction action);

struct PathEvent {
    // The path as the result spells it: as the layer names it, but with
    // letter case folded as what lay below spelled it (the record's name,
    // the folders above it).
    std::string key;
    std::string match;
    size_t layer = 0;
    LayerAction action = LayerAction::adds;
};

struct LayerCounts {
    size_t replaced = 0;
    size_t added = 0;
    size_t removed = 0;  // records: the base's, and files of earlier layers
    size_t same = 0;
};

enum class BaseFate : uint8_t { keep, replace, remove };

// A record the result adds after the base's last one.
struct StackedRecord {
    std::string name;                 // a folder record's ends in a backslash
    const LayerFile* file = nullptr;  // its contents; none for a folder record
    size_t layer = 0;                 // the layer it comes from
};

struct Stack {
    std::vector<BaseFate> fate;                 // per base record, in directory order
    std::vector<const LayerFile*> replacement;  // per base record replaced: what replaces it
    std::vector<size_t> replaced_by;            // and the layer it is of
    std::vector<StackedRecord> added;           // in byte order of their names
    std::vector<LayerCounts> layers;            // per layer
    // What each layer does, path by path: in order of paths as compared,
    // each path's in layer order. A path is the one a layer entry names
    // (the folder of a whiteout, not everything below it), plus the files
    // of earlier layers that a later one took away.
    std::vector<PathEvent> events;
    // Base records a layer set to the bytes they hold: kept as they are.
    size_t unchanged = 0;
};

struct StackOptions {
    Codepage names = Codepage::bytes;
    bool fold_case = false;
    // Compare the files set with what lies below them (content_compare.h),
    // so that one with the same bytes leaves its record alone and counts
    // as `same`; without, every file set on one replaces it.
    bool compare = true;
    unsigned threads = 0;  // for comparing; 0: one per usable core
};

// Stacks `layers` in order over the base archive whose records (in
// directory order) are `base`, read from `base_stream`; records marked in
// `gone` are taken away before the first layer (db0 update --remove). A
// whiteout that removes nothing is told as a warning. Returns false when
// a file could not be read for a comparison, each such one reported (or
// when an interruption cut the comparisons short, which the caller asks
// platform::check_interruption() about); `out` is then incomplete.
bool stack_layers(const ArchiveStream& base_stream, std::span<const DirectoryRecord> base, std::vector<bool> gone,
                  std::span<const std::unique_ptr<Layer>> layers, const StackOptions& options, PackReport& report,
                  Stack& out);

// Checks the base stamp of every layer that has one against `stamp`, the
// base archive's (named `archive` in reports), computing it first when it
// is still empty (from `base`). A layer made against another archive is
// refused with one line naming both digests, or with `any_base` taken with
// a warning. Returns false when a layer is refused or the archive can't be
// read (reported).
bool check_layer_bases(std::span<const std::unique_ptr<Layer>> layers, const platform::File& base,
                       const std::string& archive, bool any_base, std::optional<BaseStamp>& stamp,
                       PackReport& report);

}  // namespace db0

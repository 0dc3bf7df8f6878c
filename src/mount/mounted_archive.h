// What a mount serves, without FUSE: the archive, its tree, the attributes
// of every entry and the bytes of every file, exactly as extraction would
// write them. The FUSE driver (fuse_driver.cpp) only carries these answers
// to the kernel, so everything a mount shows can be tested without one.
//
// Safe for any number of threads at once.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/archive_inspection.h"
#include "layers/layer_stack.h"
#include "mount/mount_tree.h"
#include "access/record_cache.h"
#include "mount/page_buffer.h"
#include "names/name_codepage.h"

namespace db0 {

struct MountSettings {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t umask = 0;  // taken off 0444 (files) and 0555 (folders)
    uint64_t cache_bytes = uint64_t(16) << 20;
    // Where records too large for the cache are expanded to; empty for
    // $TMPDIR, else /tmp.
    std::string spill_dir;
    // The code page of the names (names/name_codepage.h), as unpacking
    // takes it: `bytes` serves the names as stored.
    Codepage names = Codepage::bytes;
    // Layers over the archive (layers/layer_stack.h), in order: the tree
    // served is the one that db0 update with them, and unpacking, would
    // give.
    std::vector<std::string> layers;
    bool fold_case = false;  // as db0 update --fold-case
    bool any_base = false;   // as db0 update --any-base
};

// What serves the files of a mount with layers: the directory the layers
// stack up to, which the tree is built from, and for each of its records
// a layer's file, or nothing for the archive's own record.
struct LayeredSources {
    struct Served {
        const Layer* layer = nullptr;  // none: the archive's own record
        const LayerFile* file = nullptr;
    };
    std::vector<uint8_t> directory;
    std::vector<std::unique_ptr<Layer>> layers;
    std::vector<Served> served_by;  // by record index (record 0's is never asked for)
};

// Problems met while building the tree and while serving: the subject (a
// record's name, as a person should see it in the code page, or the
// archive's), the step, the reason. Called from any thread; each problem of
// a record is told once per mount.
using MountProblem = std::function<void(std::string_view subject, std::string_view what, std::string_view reason)>;

// One read's answer, in pieces the driver can send without copying: first
// `from_fd` bytes of file `fd` at `fd_offset`, or `from_memory` bytes at
// `memory` (kept alive by `hold`), then `zeros` zero bytes.
struct ReadAnswer {
    int error = 0;  // an errno value to answer with instead
    int fd = -1;
    uint64_t fd_offset = 0;
    size_t from_fd = 0;
    const uint8_t* memory = nullptr;
    size_t from_memory = 0;
    size_t zeros = 0;
    RecordCache::Entry hold;
    // This read expanded the file and found its length other than its
    // record says: attributes() shows the new size from now on, and whoever
    // told the old one must be told again, after this answer has gone (the
    // kernel takes a short answer as the file's end only if nothing about
    // the file changed while it waited for it).
    bool resized = false;

    size_t size() const { return from_fd + from_memory + zeros; }
};

class MountedArchive;

// Opens the archive `path` and decodes its directory as listing does (the
// same loader), building the tree on a second thread while the directory
// is decoded, so that a mount of many records is ready about when the
// decode is done. With layers (MountSettings::layers), reads them too and
// builds the tree of the directory they stack up to, once the archive's
// is decoded; a layer that db0 update refuses is told and nothing
// mounted. Tells `problem` of the archive's damage, then of every
// record that adds nothing, and `warning` of every name that does not
// convert (in that order, whatever the threads did). Returns nullptr when
// there is nothing to mount, having told why: the file can't be opened, the
// directory can't be held, or a read error made what was decoded not the
// archive's directory (extraction then writes nothing either). Throws
// std::bad_alloc when memory for the tree runs out.
std::unique_ptr<MountedArchive> open_mounted_archive(const std::string& path, const MountSettings& settings,
                                                     const MountProblem& problem, const MountProblem& warning);

class MountedArchive {
public:
    // Serves `tree`, built from the directory of `archive` (which the
    // archive's directory buffer must hold: the tree's names point into
    // it), telling `problem` of what goes wrong while serving.
    // With `layered`, the tree is built from its directory, and its files
    // are served from the layers where it says so.
    MountedArchive(InspectedArchive archive, MountTree tree, const MountSettings& settings, MountProblem problem,
                   std::unique_ptr<LayeredSources> layered = nullptr);
    MountedArchive(const MountedArchive&) = delete;
    MountedArchive& operator=(const MountedArchive&) = delete;

    const MountTree& tree() const { return tree_; }
    RecordCache& cache() { return cache_; }

    // The attributes of entry `ino` (false for a number no entry has).
    // Files are 0444 and folders 0555 less the umask, owned by the
    // settings' uid and gid, with the archive's mtime as every time. A
    // file's size is its record's file_size until its LZO1X block has been
    // expanded, and from then on the length the expansion gave.
    bool attributes(uint64_t ino, struct stat& st) const;
    // Whether file `ino` was found to expand to another length than its
    // record says: then the kernel must ask for its attributes every time
    // (one reader's answer, taken in while another looks, can show the
    // other the new validity with the old size).
    bool resized(uint64_t ino) const;
    struct statvfs fs_stats() const;

    // What an open of file `ino` must tell the kernel. An LZO1X record is
    // expanded here (or found in the cache), before any read of it, so
    // that its length is known before the kernel asks for its bytes: the
    // kernel fills a read that comes back short with zeros, up to the size
    // it was told, and may take the end of any one reader's read for the
    // file's end, so readers at once would see different bytes and sizes.
    // When this open is the one that finds a new length, `tell_resized`
    // is called with `ino` before the record is handed to any other reader
    // waiting for it (whose opens are then answered at once): it must tell
    // the kernel that the size it was told is old, and must not throw.
    // A large record (one that expands as a stream) is not waited for: its
    // expansion is set up and the open answered at once, its length known
    // only once the stream has reached its end, which a read or go_on()
    // tells as a read tells a new length.
    struct Opening {
        // The record's length is not its file_size (a damaged block), or
        // is not known (its expansion failed, or a stream is under way):
        // every read must reach read() and be passed on as answered, past
        // the kernel's pages.
        bool direct = false;
    };
    Opening open(uint64_t ino, const std::function<void(uint64_t ino)>& tell_resized);

    // Up to `size` bytes of file `ino` at `offset`: fewer only at the end of
    // the file. Stored records are read from the archive (the part that it
    // lacks reads as zeros); LZO1X records are expanded once, into the
    // cache, or into a spill file when larger than the whole cache. With
    // layers, a record of a layer archive is read as one of the archive's,
    // from that archive; a file of a layer folder from the file, opened at
    // its first read and kept as a spilled record is (it reads as it is
    // then, up to the length it had at the mount). A large LZO1X record is
    // expanded as a stream, and the read is answered as soon as the
    // expansion has passed the bytes it asks for.
    ReadAnswer read(uint64_t ino, uint64_t offset, size_t size);
    // Goes on with the expansion that `answer`, a read of `ino`, was taken
    // from, to its end, unless another reader is at it: for the caller
    // that has sent the answer. Returns true when that found the file's
    // length other than its record says (as ReadAnswer::resized).
    bool go_on(uint64_t ino, const ReadAnswer& answer);
    // The same, copied into `out`; returns the bytes copied or -errno.
    int64_t read_into(uint64_t ino, uint64_t offset, uint8_t* out, size_t size);

private:
    struct Progress {
        uint64_t ready;  // bytes expanded
        bool done;
        bool failed;
        uint64_t length;  // when done
    };
    // What of a layer serves `ino` (no layer: the archive's own record).
    LayeredSources::Served served(uint64_t ino) const;
    // The archive a record of `ino` is read from, and its length at the mount.
    const ArchiveStream& stream_of(uint64_t ino) const;
    uint64_t bytes_of(uint64_t ino) const;
    ReadAnswer read_layer_file(uint64_t ino, const LayerFile& file, uint64_t offset, size_t size);

    ExpandedRecord expand(uint64_t ino, const RecordCache::Reserve& reserve, bool& resized);
    // A large record's entry, its expansion as a stream set up; any other
    // record's (or a large one whose memory can't be had), expand()'s.
    ExpandedRecord start(uint64_t ino, const RecordCache::Reserve& reserve, bool& resized);
    // Runs the stream of `entry` on, or waits for the reader that does
    // (unless `wait` is false), until `end` bytes are expanded or it is
    // over.
    Progress reach(uint64_t ino, const ExpandedRecord& entry, uint64_t end, bool wait);
    void run_stream(uint64_t ino, const ExpandedRecord& entry, uint64_t end);
    // A block the stream declined, expanded whole as expand() does, the
    // bytes past those the stream gave put in place: its length, or -1.
    int64_t expand_rest(uint64_t ino, const ExpandedRecord& entry, uint64_t ready);
    // The size attributes() tells set to a record's expanded length:
    // true when that changed it.
    bool settle_size(uint64_t ino, uint64_t length);
    // Tells the problems of one read of `ino`, if none were told for it yet.
    void tell_once(uint64_t ino, const std::vector<std::pair<std::string, std::string>>& problems);

    // A record's name for a message.
    std::string shown(std::string_view name);

    InspectedArchive archive_;
    std::unique_ptr<LayeredSources> layered_;
    MountSettings settings_;
    MountProblem problem_;
    std::mutex names_lock_;
    NameDecoder names_;  // for messages only
    MountTree tree_;
    RecordCache cache_;
    uint64_t archive_bytes_ = 0;  // the archive's length at the mount
    timespec archive_time_{};
    std::vector<std::atomic<uint32_t>> sizes_;  // by inode; files only
    std::vector<std::atomic<bool>> told_;       // by inode
};

}  // namespace db0

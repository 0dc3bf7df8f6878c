#include "mount/mounted_archive.h"

#include <cerrno>
#include <cstring>

#include "format/record_contents.h"
#include "mount/spill_file.h"
#include "mount/system_calls.h"

namespace db0 {

namespace {

constexpr mode_t FILE_MODE = 0444;
constexpr mode_t FOLDER_MODE = 0555;
// What stat() tells readers as the good size of a read: large, as the
// archive is read from the page cache or memory anyway.
constexpr blksize_t BLOCK_SIZE = 128 * 1024;

using Problems = std::vector<std::pair<std::string, std::string>>;

}  // namespace

MountedArchive::MountedArchive(InspectedArchive archive, MountTree tree, const MountSettings& settings,
                               MountProblem problem, std::unique_ptr<LayeredSources> layered)
    : archive_(std::move(archive)), layered_(std::move(layered)), settings_(settings), problem_(std::move(problem)), names_(settings.names),
      tree_(std::move(tree)),
      cache_(settings.cache_bytes), sizes_(tree_.inode_limit()), told_(tree_.inode_limit())
{
    if (settings_.spill_dir.empty())
        settings_.spill_dir = default_spill_dir();
    file_stamp(archive_.stream.file(), archive_bytes_, archive_time_);
    for (size_t ino = 0; ino < tree_.inode_limit(); ++ino)
        if (tree_.is_file(ino))
            sizes_[ino].store(tree_.node(ino).file_size, std::memory_order_relaxed);
}

bool MountedArchive::attributes(uint64_t ino, struct stat& st) const
{
    const MountNode& n = tree_.node(ino);
    if (n.kind == NodeKind::none)
        return false;
    st = {};
    st.st_ino = ino;
    st.st_uid = settings_.uid;
    st.st_gid = settings_.gid;
    st.st_atim = st.st_mtim = st.st_ctim = archive_time_;
    st.st_blksize = BLOCK_SIZE;
    if (n.kind == NodeKind::folder) {
        st.st_mode = S_IFDIR | (FOLDER_MODE & ~settings_.umask);
        st.st_nlink = 2 + n.subfolders;
    } else {
        st.st_mode = S_IFREG | (FILE_MODE & ~settings_.umask);
        st.st_nlink = 1;
        st.st_size = off_t(sizes_[ino].load(std::memory_order_relaxed));
        st.st_blocks = (st.st_size + 511) / 512;
    }
    return true;
}

bool MountedArchive::resized(uint64_t ino) const
{
    return tree_.is_file(ino) && sizes_[ino].load(std::memory_order_relaxed) != tree_.node(ino).file_size;
}

struct statvfs MountedArchive::fs_stats() const
{
    struct statvfs s = {};
    s.f_bsize = BLOCK_SIZE;
    s.f_frsize = 512;
    s.f_blocks = (tree_.file_bytes() + 511) / 512;
    s.f_files = tree_.files() + tree_.folders();
    s.f_namemax = MAX_COMPONENT;
    return s;
}

void MountedArchive::tell_once(uint64_t ino, const Problems& problems)
{
    if (problems.empty() || told_[ino].exchange(true))
        return;
    const std::string name = shown(tree_.record(ino).name);
    for (const auto& [what, reason] : problems)
        problem_(name, what, reason);
}

std::string MountedArchive::shown(std::string_view name)
{
    if (settings_.names == Codepage::bytes)
        return std::string(name);
    std::lock_guard g(names_lock_);
    return names_.shown(name);
}

LayeredSources::Served MountedArchive::served(uint64_t ino) const
{
    // A file's number is its record's index + 1.
    if (layered_ == nullptr || ino < 2 || ino > layered_->served_by.size())
        return {};
    return layered_->served_by[ino - 1];
}

const ArchiveStream& MountedArchive::stream_of(uint64_t ino) const
{
    const LayeredSources::Served s = served(ino);
    return s.layer != nullptr && s.layer->is_archive ? s.layer->archive.stream : archive_.stream;
}

uint64_t MountedArchive::bytes_of(uint64_t ino) const
{
    const LayeredSources::Served s = served(ino);
    return s.layer != nullptr && s.layer->is_archive ? s.layer->archive.file_bytes : archive_bytes_;
}

ReadAnswer MountedArchive::read_layer_file(uint64_t ino, const LayerFile& file, uint64_t offset, size_t size)
{
    ReadAnswer a;
    RecordCache::Entry e = cache_.get(uint32_t(ino), [&](const RecordCache::Reserve&) {
        ExpandedRecord out;
        EntryFailure failure;
        out.spill = open_entry(*file.content.root, *file.content.entry, false, failure);
        if (!out.spill.valid()) {
            // The layer changed since the mount: that file is gone.
            tell_once(ino, {{failure.what, failure.reason}});
            out.failed = true;
            return out;
        }
        out.length = std::min<uint64_t>(file.size, platform::file_size(out.spill));
        return out;
    });
    if (e->failed) {
        a.error = EIO;
        return a;
    }
    if (offset >= e->length)
        return a;
    a.fd = int(e->spill.native());
    a.fd_offset = offset;
    a.from_fd = size_t(size < e->length - offset ? size : e->length - offset);
    a.hold = std::move(e);
    return a;
}

ExpandedRecord MountedArchive::expand(uint64_t ino, const RecordCache::Reserve& reserve, bool& resized)
{
    const DirectoryRecord rec = tree_.record(ino);
    Problems problems;
    ExpandedRecord out;
    SpillFile spill;
    int spill_error = 0;
    HeapBuffer input;
    // The block as the archive held it at the mount: bytes an update
    // appended since then are not part of it.
    const int64_t length = expand_record_into(
        stream_of(ino), bytes_of(ino), rec, input,
        [&](size_t room) -> uint8_t* {
            if (reserve(room)) {
                out.bytes = allocate_page_aligned(room);
                return out.bytes.failed() ? nullptr : out.bytes.data();
            }
            spill = SpillFile::create(settings_.spill_dir, room, spill_error);
            return spill.valid() ? spill.data() : nullptr;
        },
        [&](std::string_view what, std::string reason) { problems.emplace_back(what, std::move(reason)); });
    if (spill_error != 0)
        problems.emplace_back("expanding into a spill file in " + settings_.spill_dir, std::strerror(spill_error));
    if (length >= 0 && spill.valid()) {
        int cut_error = 0;
        out.spill = spill.finish(uint64_t(length), cut_error);
        if (!out.spill.valid()) {
            problems.emplace_back("expanding into a spill file in " + settings_.spill_dir, std::strerror(cut_error));
            out.failed = true;
        }
    }
    out.failed = out.failed || length < 0;
    if (!out.failed) {
        out.length = uint64_t(length);
        // A damaged block that expands to another length reads as what it
        // expands to, as extraction writes it; its new size is told once.
        uint32_t said = rec.file_size;
        resized = out.length != said && sizes_[ino].compare_exchange_strong(said, uint32_t(out.length));
    }
    tell_once(ino, problems);
    return out;
}

MountedArchive::Opening MountedArchive::open(uint64_t ino, const std::function<void(uint64_t ino)>& tell_resized)
{
    Opening o;
    const MountNode& n = tree_.node(ino);
    if (n.kind != NodeKind::file || n.stored_size == n.file_size)
        return o;
    const RecordCache::Entry e = cache_.get(uint32_t(ino), [&](const RecordCache::Reserve& reserve) {
        bool resized = false;
        ExpandedRecord r = expand(ino, reserve, resized);
        if (resized && tell_resized)
            tell_resized(ino);
        return r;
    });
    o.direct = e->failed || e->length != n.file_size;
    return o;
}

ReadAnswer MountedArchive::read(uint64_t ino, uint64_t offset, size_t size)
{
    ReadAnswer a;
    const MountNode& n = tree_.node(ino);
    if (n.kind != NodeKind::file) {
        a.error = n.kind == NodeKind::folder ? EISDIR : ENOENT;
        return a;
    }
    if (const LayeredSources::Served s = served(ino); s.layer != nullptr && !s.layer->is_archive)
        return read_layer_file(ino, *s.file, offset, size);
    if (n.stored_size == n.file_size) {
        if (offset >= n.file_size)
            return a;
        const uint64_t want = size < n.file_size - offset ? size : n.file_size - offset;
        // What the archive holds of the record, as it was at the mount: an
        // archive that grows later (an update appends) does not change it.
        const uint64_t archive_bytes = bytes_of(ino);
        const uint64_t held_max = archive_bytes > n.data_offset ? archive_bytes - n.data_offset : 0;
        const uint64_t held = held_max < n.file_size ? held_max : n.file_size;
        if (held < n.file_size && !told_[ino].load(std::memory_order_relaxed))
            tell_once(ino, {{"reading stored bytes", cut_short_reason({size_t(held), 0}, n.file_size)}});
        a.fd = int(stream_of(ino).file().native());
        a.fd_offset = uint64_t(n.data_offset) + offset;
        a.from_fd = size_t(offset < held ? (want < held - offset ? want : held - offset) : 0);
        a.zeros = size_t(want - a.from_fd);
        return a;
    }
    RecordCache::Entry e = cache_.get(
        uint32_t(ino), [&](const RecordCache::Reserve& reserve) { return expand(ino, reserve, a.resized); });
    if (e->failed) {
        a.error = EIO;
        return a;
    }
    if (offset >= e->length)
        return a;
    const size_t want = size_t(size < e->length - offset ? size : e->length - offset);
    if (e->spill.valid()) {
        a.fd = int(e->spill.native());
        a.fd_offset = offset;
        a.from_fd = want;
    } else {
        a.memory = e->bytes.data() + offset;
        a.from_memory = want;
    }
    a.hold = std::move(e);
    return a;
}

int64_t MountedArchive::read_into(uint64_t ino, uint64_t offset, uint8_t* out, size_t size)
{
    const ReadAnswer a = read(ino, offset, size);
    if (a.error != 0)
        return -a.error;
    if (const int rc = read_exactly_at(a.fd, a.fd_offset, out, a.from_fd); rc != 0)
        return rc;
    size_t done = a.from_fd;
    if (a.from_memory != 0)
        std::memcpy(out + done, a.memory, a.from_memory);
    done += a.from_memory;
    std::memset(out + done, 0, a.zeros);
    return int64_t(done + a.zeros);
}

}  // namespace db0

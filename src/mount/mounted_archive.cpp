#include "mount/mounted_archive.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "format/record_contents.h"
#include "lzo1x/lzo1x_decoder.h"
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

// How often a stream tells its waiting readers how far it has come: a read
// of the kernel's (128 KiB) waits for no more than that.
constexpr size_t HAND_ON_BYTES = 128 << 10;

}  // namespace

// A large record's expansion as a stream: into its entry's memory, which
// holds the whole record, or through a window into its spill file. The
// reader that needs bytes past `ready` runs the stream on until they are
// there, unless another reader is at it; then it waits for it.
struct RecordExpansion {
    std::mutex lock;
    std::condition_variable moved;
    uint64_t ready = 0;  // bytes [0, ready) are expanded
    bool running = false;
    bool done = false;
    bool failed = false;
    uint64_t length = 0;  // once done

    // For the reader that runs the stream only.
    uint64_t next_byte = 0;  // of the block, in the archive
    uint8_t* memory = nullptr;  // the entry's bytes, when in memory
    HeapBuffer input;        // the memory's
    StreamBuffers window;    // the spill file's window and input
    int write_error = 0;     // of the spill file
    std::optional<Lzo1xStream> stream;
};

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
        resized = settle_size(ino, out.length);
    }
    tell_once(ino, problems);
    return out;
}

ExpandedRecord MountedArchive::start(uint64_t ino, const RecordCache::Reserve& reserve, bool& resized)
{
    const DirectoryRecord rec = tree_.record(ino);
    if (!expands_as_stream(rec, bytes_of(ino)))
        return expand(ino, reserve, resized);
    ExpandedRecord out;
    auto x = std::make_shared<RecordExpansion>();
    std::span<uint8_t> window, input;
    if (reserve(rec.file_size)) {
        out.bytes = allocate_page_aligned(rec.file_size);
        x->input = HeapBuffer::allocate(STREAM_INPUT_BYTES);
        if (out.bytes.failed() || x->input.failed())
            return expand(ino, reserve, resized);
        window = out.bytes.span();
        input = x->input.span();
        x->memory = out.bytes.data();
    } else {
        // Failures are expand()'s to meet again and to report.
        int error = 0;
        out.spill = create_nameless_file(settings_.spill_dir, error);
        if (!out.spill.valid() || allocate_space(out.spill, rec.file_size) != 0 || !x->window.ready())
            return expand(ino, reserve, resized);
        window = x->window.window();
        input = x->window.input();
    }
    x->next_byte = rec.data_offset;
    Lzo1xStreamOptions options;
    options.hand_on_at_least = HAND_ON_BYTES;
    x->stream.emplace(rec.stored_size, rec.file_size, window, input, options);
    out.stream = std::move(x);
    return out;
}

MountedArchive::Progress MountedArchive::reach(uint64_t ino, const ExpandedRecord& entry, uint64_t end, bool wait)
{
    RecordExpansion& x = *entry.stream;
    std::unique_lock l(x.lock);
    while (!x.done && x.ready < end) {
        if (x.running) {
            if (!wait)
                break;
            x.moved.wait(l);
            continue;
        }
        x.running = true;
        l.unlock();
        run_stream(ino, entry, end);
        l.lock();
        x.running = false;
        x.moved.notify_all();
    }
    return {x.ready, x.done, x.failed, x.length};
}

void MountedArchive::run_stream(uint64_t ino, const ExpandedRecord& entry, uint64_t end)
{
    RecordExpansion& x = *entry.stream;
    const auto finish = [&](bool failed, uint64_t length) {
        std::lock_guard g(x.lock);
        x.done = true;
        x.failed = failed;
        x.length = length;
        x.stream.reset();
        x.input = HeapBuffer();
        x.window = StreamBuffers();
    };
    try {
        const Lzo1xStream::Source source = [&](uint8_t* dst, size_t room) {
            const ReadResult r = stream_of(ino).read_at(x.next_byte, dst, room);
            x.next_byte += r.got;
            return r.got;
        };
        // Only the reader that runs the stream changes `ready`.
        const Lzo1xStream::Sink sink = [&](const uint8_t* data, size_t len) {
            const uint64_t at = x.ready;
            if (entry.spill.valid() && x.write_error == 0)
                x.write_error = platform::write_at(entry.spill, at, data, len);
            {
                std::lock_guard g(x.lock);
                x.ready = at + len;
            }
            x.moved.notify_all();
        };
        const Lzo1xStream::Status status = x.stream->run(source, sink, end);
        if (status == Lzo1xStream::Status::running)
            return;
        if (x.write_error != 0) {
            tell_once(ino, {{"expanding into a spill file in " + settings_.spill_dir, std::strerror(x.write_error)}});
            return finish(true, 0);
        }
        if (status == Lzo1xStream::Status::accepted)
            return finish(false, x.stream->handed_on());
        const int64_t length = expand_rest(ino, entry, x.ready);
        finish(length < 0, length < 0 ? 0 : uint64_t(length));
    } catch (const std::bad_alloc&) {
        // Readers must not wait for an expansion that no one goes on with.
        finish(true, 0);
    }
}

int64_t MountedArchive::expand_rest(uint64_t ino, const ExpandedRecord& entry, uint64_t ready)
{
    // Expanded whole as expand() would (its problems, in its words), then
    // the bytes the readers have not had are copied in; the ones they had
    // are the same.
    const DirectoryRecord rec = tree_.record(ino);
    Problems problems;
    HeapBuffer input, memory;
    SpillFile spill;
    int spill_error = 0;
    const bool in_memory = !entry.spill.valid();
    int64_t length = expand_record_into(
        stream_of(ino), bytes_of(ino), rec, input,
        [&](size_t room) -> uint8_t* {
            if (in_memory) {
                memory = HeapBuffer::allocate(room);
                return memory.failed() ? nullptr : memory.data();
            }
            spill = SpillFile::create(settings_.spill_dir, room, spill_error);
            return spill.valid() ? spill.data() : nullptr;
        },
        [&](std::string_view what, std::string reason) { problems.emplace_back(what, std::move(reason)); });
    if (spill_error != 0)
        problems.emplace_back("expanding into a spill file in " + settings_.spill_dir, std::strerror(spill_error));
    if (length > int64_t(ready)) {
        const uint8_t* from = in_memory ? memory.data() : spill.data();
        const size_t rest = size_t(uint64_t(length) - ready);
        if (in_memory) {
            std::memcpy(entry.stream->memory + ready, from + ready, rest);
        } else if (const int rc = platform::write_at(entry.spill, ready, from + ready, rest); rc != 0) {
            problems.emplace_back("expanding into a spill file in " + settings_.spill_dir, std::strerror(rc));
            length = -1;
        }
    }
    if (length >= 0 && !in_memory)
        if (const int rc = platform::set_size(entry.spill, uint64_t(length)); rc != 0) {
            problems.emplace_back("expanding into a spill file in " + settings_.spill_dir, std::strerror(rc));
            length = -1;
        }
    tell_once(ino, problems);
    return length;
}

bool MountedArchive::settle_size(uint64_t ino, uint64_t length)
{
    // A damaged block that expands to another length reads as what it
    // expands to, as extraction writes it; its new size is told once.
    uint32_t said = tree_.node(ino).file_size;
    return length != said && sizes_[ino].compare_exchange_strong(said, uint32_t(length));
}

bool MountedArchive::go_on(uint64_t ino, const ReadAnswer& answer)
{
    if (answer.hold == nullptr || answer.hold->stream == nullptr)
        return false;
    const Progress p = reach(ino, *answer.hold, UINT64_MAX, false);
    return p.done && !p.failed && settle_size(ino, p.length);
}

MountedArchive::Opening MountedArchive::open(uint64_t ino, const std::function<void(uint64_t ino)>& tell_resized)
{
    Opening o;
    const MountNode& n = tree_.node(ino);
    if (n.kind != NodeKind::file || n.stored_size == n.file_size)
        return o;
    const RecordCache::Entry e = cache_.get(uint32_t(ino), [&](const RecordCache::Reserve& reserve) {
        bool resized = false;
        ExpandedRecord r = start(ino, reserve, resized);
        if (resized && tell_resized)
            tell_resized(ino);
        return r;
    });
    if (e->stream == nullptr) {
        o.direct = e->failed || e->length != n.file_size;
        return o;
    }
    // A stream's length is known only at its end, and the open is not kept
    // waiting for that: until then its reads, too, go past the kernel's
    // pages, each answered as far as the expansion has come.
    const Progress p = reach(ino, *e, 0, false);
    o.direct = !p.done || p.failed || p.length != n.file_size;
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
        uint32_t(ino), [&](const RecordCache::Reserve& reserve) { return start(ino, reserve, a.resized); });
    uint64_t length = e->length;
    bool failed = e->failed;
    if (e->stream != nullptr) {
        // Bytes the expansion has passed are final: a damaged block gives
        // them too, and more (lzo1x/lzo1x_decoder.h).
        const uint64_t end = offset < n.file_size && size < n.file_size - offset ? offset + size : n.file_size;
        const Progress p = reach(ino, *e, end, true);
        failed = p.failed;
        length = p.done ? p.length : p.ready;
        if (p.done && !p.failed)
            a.resized = settle_size(ino, p.length);
    }
    if (failed) {
        a.error = EIO;
        return a;
    }
    if (offset >= length)
        return a;
    const size_t want = size_t(size < length - offset ? size : length - offset);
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

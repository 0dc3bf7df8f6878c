#include "mount/fuse_driver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <vector>

#include "mount/mounted_archive.h"

namespace db0 {

namespace {

// Nothing under a mount changes, so the kernel may keep what it was told
// for as long as it likes: a year, in seconds.
constexpr double FOREVER = 365.0 * 24 * 3600;

// Zeros for the part of a record that the archive lacks; larger answers
// repeat it. Never written: its pages stay the kernel's zero page.
constexpr size_t ZERO_BLOCK = 1 << 20;
const uint8_t zero_block[ZERO_BLOCK] = {};

DriverState& state_of(fuse_req_t req)
{
    return *static_cast<DriverState*>(fuse_req_userdata(req));
}

MountedArchive& archive_of(fuse_req_t req)
{
    return state_of(req).archive;
}

// How long the kernel may keep the attributes of `ino`: a file whose
// length changed is asked for every time, as the kernel marks what it
// takes in valid before it sets the size, and a reader looking in between
// would see the old one.
double attribute_timeout(const MountedArchive& archive, uint64_t ino)
{
    return archive.resized(ino) ? 0 : FOREVER;
}

bool fill_entry(const MountedArchive& archive, uint64_t ino, fuse_entry_param& e)
{
    e = {};
    e.ino = ino;
    e.generation = 1;
    e.attr_timeout = attribute_timeout(archive, ino);
    e.entry_timeout = FOREVER;
    return archive.attributes(ino, e.attr);
}

void on_init(void*, fuse_conn_info* conn)
{
    // Every listing carries the attributes of its entries, so that ls -l,
    // find and file managers cost no lookup per entry.
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    // Stored records go from the archive to the kernel without a copy here.
    if (conn->capable & FUSE_CAP_SPLICE_WRITE)
        conn->want |= FUSE_CAP_SPLICE_WRITE;
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    const MountedArchive& archive = archive_of(req);
    if (!archive.tree().is_folder(parent)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    fuse_entry_param e;
    const uint32_t ino = archive.tree().lookup(parent, name);
    if (ino == 0) {
        // A name that is not there stays not there: the kernel keeps the
        // answer (inode 0) and asks no more.
        e = {};
        e.entry_timeout = FOREVER;
        fuse_reply_entry(req, &e);
        return;
    }
    fill_entry(archive, ino, e);
    fuse_reply_entry(req, &e);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    const MountedArchive& archive = archive_of(req);
    struct stat st;
    if (!archive.attributes(ino, st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, attribute_timeout(archive, ino));
}

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    if (!archive_of(req).tree().is_folder(ino)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    fi->cache_readdir = 1;
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

// A listing: ".", "..", then the folder's entries; offset i + 1 follows
// entry i.
void list_folder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, bool plus)
{
    const MountedArchive& archive = archive_of(req);
    const MountTree& tree = archive.tree();
    const MountNode& folder = tree.node(ino);
    if (folder.kind != NodeKind::folder) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    const auto children = tree.children(folder);
    std::vector<char> buf(size);
    size_t used = 0;
    std::string name;
    for (size_t i = size_t(off < 0 ? 0 : off); i < children.size() + 2; ++i) {
        uint64_t entry = 0;
        if (i == 0) {
            name = ".";
            entry = ino;
        } else if (i == 1) {
            name = "..";
            entry = folder.parent;
        } else {
            entry = children[i - 2];
            name.assign(tree.name(tree.node(entry)));
        }
        fuse_entry_param e;
        fill_entry(archive, entry, e);
        const size_t n = plus ? fuse_add_direntry_plus(req, buf.data() + used, size - used, name.c_str(), &e,
                                                       off_t(i + 1))
                              : fuse_add_direntry(req, buf.data() + used, size - used, name.c_str(), &e.attr,
                                                  off_t(i + 1));
        if (n > size - used)
            break;
        used += n;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*)
{
    list_folder(req, ino, size, off, false);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*)
{
    list_folder(req, ino, size, off, true);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    const MountTree& tree = archive_of(req).tree();
    if (!tree.is_file(ino)) {
        fuse_reply_err(req, tree.is_folder(ino) ? EISDIR : ENOENT);
        return;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    DriverState& state = state_of(req);
    const MountedArchive::Opening o = state.archive.open(ino, state.attributes_changed);
    // A damaged record is read past the kernel's pages, each read as it
    // is answered (the kernel fills short ones with zeros otherwise).
    fi->direct_io = o.direct;
    fi->keep_cache = !o.direct;
    fi->noflush = 1;
    fuse_reply_open(req, fi);
}

void answer_read(fuse_req_t req, const ReadAnswer& a)
{
    if (a.error != 0) {
        fuse_reply_err(req, a.error);
        return;
    }
    if (a.zeros == 0 && a.from_fd == 0) {
        fuse_reply_buf(req, reinterpret_cast<const char*>(a.memory), a.from_memory);
        return;
    }
    const size_t zero_pieces = (a.zeros + ZERO_BLOCK - 1) / ZERO_BLOCK;
    const size_t pieces = 1 + zero_pieces;
    std::vector<uint8_t> storage(sizeof(fuse_bufvec) + pieces * sizeof(fuse_buf));
    auto* v = new (storage.data()) fuse_bufvec{};
    // The pieces run on past the one that the struct declares.
    fuse_buf* const bufs = v->buf;
    if (a.from_fd != 0) {
        fuse_buf& b = bufs[v->count++];
        b = {};
        b.size = a.from_fd;
        b.flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        b.fd = a.fd;
        b.pos = off_t(a.fd_offset);
    } else if (a.from_memory != 0) {
        fuse_buf& b = bufs[v->count++];
        b = {};
        b.size = a.from_memory;
        b.mem = const_cast<uint8_t*>(a.memory);
    }
    for (size_t left = a.zeros; left != 0;) {
        fuse_buf& b = bufs[v->count++];
        b = {};
        b.size = left < ZERO_BLOCK ? left : ZERO_BLOCK;
        b.mem = const_cast<uint8_t*>(zero_block);
        left -= b.size;
    }
    fuse_reply_data(req, v, fuse_buf_copy_flags(0));
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*)
{
    DriverState& state = state_of(req);
    const ReadAnswer a = state.archive.read(ino, uint64_t(off < 0 ? 0 : off), size);
    answer_read(req, a);
    if (a.resized && state.resized) {
        // Answered: a shortage of memory must not reach guarded() from
        // here, which would answer the request a second time.
        try {
            state.resized(ino);
        } catch (const std::bad_alloc&) {
            // The notice is lost; the file keeps showing its old size.
        }
    }
}

void on_statfs(fuse_req_t req, fuse_ino_t)
{
    const struct statvfs s = archive_of(req).fs_stats();
    fuse_reply_statfs(req, &s);
}

// libfuse calls the handlers on its own threads, where an exception would
// end the process and leave the mount behind. Every handler answers its
// request last (on_read's size notice comes after, caught there), so
// a shortage of memory that escapes one has not answered yet: it is
// answered ENOMEM, and the mount goes on.
template <auto handler, typename... Args>
void guarded(fuse_req_t req, Args... args) noexcept
{
    try {
        handler(req, args...);
    } catch (const std::bad_alloc&) {
        fuse_reply_err(req, ENOMEM);
    }
}

fuse_lowlevel_ops make_operations()
{
    fuse_lowlevel_ops ops = {};
    ops.init = on_init;
    ops.lookup = guarded<on_lookup, fuse_ino_t, const char*>;
    ops.getattr = guarded<on_getattr, fuse_ino_t, fuse_file_info*>;
    ops.opendir = guarded<on_opendir, fuse_ino_t, fuse_file_info*>;
    ops.readdir = guarded<on_readdir, fuse_ino_t, size_t, off_t, fuse_file_info*>;
    ops.readdirplus = guarded<on_readdirplus, fuse_ino_t, size_t, off_t, fuse_file_info*>;
    ops.open = guarded<on_open, fuse_ino_t, fuse_file_info*>;
    ops.read = guarded<on_read, fuse_ino_t, size_t, off_t, fuse_file_info*>;
    ops.statfs = guarded<on_statfs, fuse_ino_t>;
    return ops;
}

}  // namespace

const fuse_lowlevel_ops& archive_operations()
{
    static const fuse_lowlevel_ops ops = make_operations();
    return ops;
}

}  // namespace db0

// What a mount serves, for an arbitrary archive, without FUSE: the tree is
// built while the directory is decoded, then every folder is listed and
// every file read at its start and its end, the way the kernel asks.
//
// Whatever the archive, the tree must hold together: every entry is found
// by lookup in its folder under its name, is its folder's child once, has a
// name a folder entry can have (not empty, not "." or "..", no "/", at most
// 255 bytes), and the folders' link counts match their subfolders. A read
// never answers more than was asked nor past the file's end as attributes
// then tell it, and the pieces of an answer add up to it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_archive.h"
#include "mount/mounted_archive.h"

namespace {

using db0::fuzz::require;

constexpr size_t READ = 64 * 1024;

void check_folder(db0::MountedArchive& m, uint64_t folder, std::vector<uint8_t>& buf)
{
    const db0::MountTree& t = m.tree();
    std::set<std::string_view> names;
    size_t subfolders = 0;
    for (const uint32_t child : t.children(t.node(folder))) {
        const db0::MountNode& n = t.node(child);
        const std::string_view name = t.name(n);
        require(n.kind != db0::NodeKind::none, "a folder lists an entry that is not there");
        require(n.parent == folder, "an entry's parent is not the folder that lists it");
        require(!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
                    name.size() <= db0::MAX_COMPONENT,
                "an entry's name can't be a folder entry");
        require(names.insert(name).second, "two entries of one folder have one name");
        require(t.lookup(folder, name) == child, "lookup does not find a listed entry");
        struct stat st;
        require(m.attributes(child, st), "a listed entry has no attributes");
        if (n.kind == db0::NodeKind::folder) {
            ++subfolders;
            check_folder(m, child, buf);
            continue;
        }
        // The start, then the end as the size now says (a read may have
        // corrected it).
        for (int pass = 0; pass < 2; ++pass) {
            m.attributes(child, st);
            const uint64_t size = uint64_t(st.st_size);
            const uint64_t at = pass == 0 || size < READ ? 0 : size - READ;
            const db0::ReadAnswer a = m.read(child, at, READ);
            if (a.error != 0)
                continue;
            require(a.size() <= READ, "an answer is longer than the read");
            m.attributes(child, st);
            require(at + a.size() <= uint64_t(st.st_size), "an answer runs past the file's end");
            const int64_t copied = m.read_into(child, at, buf.data(), READ);
            require(copied < 0 || uint64_t(copied) == a.size(), "the pieces do not add up to the answer");
        }
    }
    struct stat st;
    m.attributes(folder, st);
    require(st.st_nlink == 2 + subfolders, "a folder's link count is not 2 + its subfolders");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const db0::fuzz::MemoryArchive archive = db0::fuzz::memory_archive(data, size);
    db0::MountSettings settings;
    settings.cache_bytes = 4 << 20;
    const auto quiet = [](std::string_view, std::string_view what, std::string_view reason) {
        require(!what.empty() && !reason.empty(), "a problem was told without its step or reason");
    };
    auto mounted = db0::open_mounted_archive(archive.path, settings, quiet, quiet);
    if (mounted == nullptr)
        return 0;
    std::vector<uint8_t> buf(READ);
    check_folder(*mounted, db0::ROOT_INO, buf);
    return 0;
}

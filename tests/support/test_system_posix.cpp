/*
 * Makes, links, reads and removes the tests' files and folders on POSIX systems, mostly through
 * std::filesystem. Removal goes in stages: permissions first, then remove_all, and only if that
 * reports an error a walk through descriptors.
 */
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace db0::test {

namespace fs = std::filesystem;

namespace {

// Each call names an entry relative to its parent's open descriptor, so no path grows with the
// depth.
void remove_tree_at(int dir, const char* name)
{
    // O_NOFOLLOW makes the open fail on a link, which is then unlinked itself while its target
    // stays.
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            // The names are gathered first, so that nothing is deleted while readdir is still
            // going through the folder.
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            for (const auto& n : names)
                remove_tree_at(::dirfd(d), n.c_str());
            ::closedir(d);
        } else {
            ::close(fd);
        }
        ::unlinkat(dir, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(dir, name, 0);
    }
}

}  // namespace

fs::path make_unique_folder(const std::string& prefix)
{
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so it needs a writable string.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void remove_tree(const fs::path& root)
{
    std::error_code ec;
    // Tests may leave folders without permissions; restore before removal.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Both is_directory and permissions follow links; without the second test a linked folder
        // outside the tree would have its mode changed. The mode is set before the iterator moves
        // on, which is when it enters the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
    // Paths longer than PATH_MAX (deep trees that tests make on purpose)
    // defeat remove_all; take those apart through descriptors.
    if (ec)
        remove_tree_at(AT_FDCWD, root.c_str());
}

bool make_folder_link(const fs::path& target, const fs::path& link)
{
    fs::create_directory_symlink(target, link);
    return true;
}

std::vector<uint8_t> read_long_path_file(const fs::path& path)
{
    return read_file(path);
}

std::string name_bytes(const fs::path& name)
{
    return name.string();
}

}  // namespace db0::test

#include "support/scratch_dir.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace db0::test {

namespace fs = std::filesystem;

namespace {

void remove_tree_at(int dir, const char* name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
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

ScratchDir::ScratchDir()
{
    std::string tmpl = (fs::temp_directory_path() / "db0test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    sandbox_ = tmpl;
    run_ = sandbox_ / "run";
    fs::create_directory(run_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Tests may leave folders without permissions; restore before removal.
    for (auto it = fs::recursive_directory_iterator(sandbox_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(sandbox_, ec);
    // Paths longer than PATH_MAX (deep trees that tests make on purpose)
    // defeat remove_all; take those apart through descriptors.
    if (ec)
        remove_tree_at(AT_FDCWD, sandbox_.c_str());
}

void ScratchDir::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    write_file_at(run_ / name, bytes);
}

void ScratchDir::write_file_at(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> ScratchDir::outside_entries() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox_))
        if (e.path().filename() != "run")
            names.push_back(e.path().filename().string());
    return names;
}

std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace db0::test

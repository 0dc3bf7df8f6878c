#include "pack/tree_scan.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace db0 {

namespace {

std::string join(const std::vector<std::string>& components, char separator)
{
    std::string s;
    for (const auto& c : components) {
        if (!s.empty())
            s += separator;
        s += c;
    }
    return s;
}

const char* special_kind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file or folder";
}

// The names in a folder, read whole so that only the folder's descriptor
// stays open while its subfolders are walked.
bool read_names(int dir, std::vector<std::string>& names, int& error)
{
    const int fd = ::dup(dir);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (d == nullptr) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::rewinddir(d);
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        errno = 0;
    }
    error = errno;
    ::closedir(d);
    return error == 0;
}

class Scanner {
public:
    Scanner(const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out)
        : options_(options), report_(report), out_(out), naming_(options.names)
    {
    }

    bool ok() const { return ok_; }

    // Returns the number of records made below the folder.
    size_t scan_folder(int dir)
    {
        std::vector<std::string> names;
        if (int error = 0; !read_names(dir, names, error)) {
            fail(shown(), "reading the folder", std::strerror(error));
            return 0;
        }
        size_t records = 0;
        for (const std::string& n : names) {
            components_.push_back(n);
            records += scan_entry(dir, n);
            components_.pop_back();
        }
        return records;
    }

    void enter_root(int root)
    {
        struct stat st;
        if (::fstat(root, &st) == 0)
            folders_.push_back({st.st_dev, st.st_ino});
    }

private:
    struct FolderId {
        dev_t dev;
        ino_t ino;
    };

    size_t scan_entry(int dir, const std::string& n)
    {
        struct stat st;
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(shown(), "reading", std::strerror(errno));
            return 0;
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link) {
            if (!options_.follow) {
                report_.warning(shown(), "skipped", "a symbolic link (--follow packs what it leads to)");
                return 0;
            }
            if (::fstatat(dir, n.c_str(), &st, 0) != 0) {
                report_.warning(shown(), "skipped", std::string("a link that leads nowhere: ") + std::strerror(errno));
                return 0;
            }
        }
        if (S_ISREG(st.st_mode))
            return add_file(st);
        if (S_ISDIR(st.st_mode))
            return add_folder(dir, n, st, link);
        report_.warning(shown(), "skipped", special_kind(st.st_mode));
        return 0;
    }

    size_t add_file(const struct stat& st)
    {
        if (options_.skip_ino != 0 && st.st_dev == options_.skip_dev && st.st_ino == options_.skip_ino) {
            report_.warning(shown(), "skipped", "the archive being written");
            return 0;
        }
        std::string name;
        if (!named(naming_, false, name))
            return 0;
        if (uint64_t(st.st_size) > MAX_FILE_BYTES) {
            fail(shown(), "refused",
                 "the file has " + std::to_string(st.st_size) + " bytes; the archive holds at most " +
                     std::to_string(MAX_FILE_BYTES) + " per file");
            return 0;
        }
        out_.push_back({std::move(name), join(components_, '/'), uint64_t(st.st_size), false});
        return 1;
    }

    size_t add_folder(int dir, const std::string& n, const struct stat& st, bool link)
    {
        for (const FolderId& f : folders_)
            if (f.dev == st.st_dev && f.ino == st.st_ino) {
                fail(shown(), "refused", "the link leads to a folder that holds it (a loop)");
                return 0;
            }
        // What no code page changes (a backslash, ':', "..") is refused
        // here once for the whole folder. How its name reads in the code
        // page counts only in the names of records: a name that does not
        // convert is read as bytes whole, so a folder that alone would
        // convert can hold files whose names, as a whole, do not.
        std::string name;
        if (!named(bytes_naming_, true, name))
            return 0;
        const int no_follow = link ? 0 : O_NOFOLLOW;
        UniqueFd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
        if (!sub.valid()) {
            fail(shown(), "opening the folder", std::strerror(errno));
            return 0;
        }
        folders_.push_back({st.st_dev, st.st_ino});
        const size_t below = scan_folder(sub.get());
        folders_.pop_back();
        if (below != 0)
            return below;
        if (options_.names != Codepage::bytes && !named(naming_, true, name))
            return 0;
        out_.push_back({std::move(name), join(components_, '/'), 0, true});
        return 1;
    }

    // The record name of the current path, or false when it is refused.
    bool named(RecordNaming& naming, bool folder_only, std::string& name)
    {
        const RecordNaming::Named n = naming.name(components_, folder_only, name);
        if (!n.refusal.empty()) {
            fail(shown(), "refused", n.refusal);
            return false;
        }
        if (!n.as_bytes.empty())
            report_.warning(shown(), "packed as its bytes", n.as_bytes);
        return true;
    }

    std::string shown() const
    {
        std::string s = options_.shown_root;
        if (!s.empty() && s.back() != '/')
            s += '/';
        return s + join(components_, '/');
    }

    void fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        ok_ = false;
        report_.problem(subject, what, reason);
    }

    const ScanOptions& options_;
    PackReport& report_;
    std::vector<PackEntry>& out_;
    std::vector<std::string> components_;
    std::vector<FolderId> folders_;  // the folders that hold the current one
    RecordNaming naming_;
    RecordNaming bytes_naming_{Codepage::bytes};
    bool ok_ = true;
};

}  // namespace

RecordNaming::Named RecordNaming::name(const std::vector<std::string>& components, bool folder_only,
                                       std::string& name)
{
    Named result;
    if (components.empty()) {
        result.refusal = "the name is empty";
        return result;
    }
    for (const auto& c : components)
        if (c.find(NAME_SEPARATOR) != std::string::npos) {
            result.refusal = "name holds a backslash, which separates folders in the archive";
            return result;
        }
    const NameEncoder::Encoded encoded = encoder_.encode(components, folder_only, name);
    const NameReading reading = read_name(decoder_, name, path_);
    if (reading.verdict != NameVerdict::ok) {
        result.refusal = describe(reading.verdict);
        return result;
    }
    const size_t folders = folder_only ? components.size() : components.size() - 1;
    bool same = path_.folders.size() == folders && path_.file == (folder_only ? "" : components.back());
    for (size_t i = 0; same && i < folders; ++i)
        same = path_.folders[i] == components[i];
    const std::string not_converted =
        encoded.as_bytes ? "not converted to " + std::string(codepage_name(encoder_.codepage())) + ": " + encoded.why
                         : std::string();
    if (!same)
        result.refusal = encoded.as_bytes ? not_converted + ", and its bytes would read back as another name"
                                          : "the name would not come back the same from the archive";
    else
        result.as_bytes = not_converted;
    return result;
}

RecordNaming::Named RecordNaming::name_path(std::string_view path, bool folder_only, std::string& name)
{
    std::vector<std::string> components;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end != start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return this->name(components, folder_only, name);
}

bool scan_tree(int root, const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out)
{
    Scanner scanner(options, report, out);
    scanner.enter_root(root);
    scanner.scan_folder(root);
    return scanner.ok();
}

}  // namespace db0

#include "pack/tree_scan.h"

#include "platform/platform.h"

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

const char* special_kind(platform::FileKind kind)
{
    switch (kind) {
    case platform::FileKind::pipe:
        return "a named pipe";
    case platform::FileKind::socket:
        return "a socket";
    case platform::FileKind::device:
        return "a device";
    default:
        return "not a regular file or folder";
    }
}

class Scanner {
public:
    Scanner(const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out)
        : options_(options), report_(report), out_(out)
    {
    }

    bool ok() const { return ok_; }

    // Returns the number of records made below the folder.
    size_t scan_folder(const platform::Folder& dir)
    {
        std::vector<std::string> names;
        if (const int error = platform::list_folder(dir, names); error != 0) {
            fail(shown(), "reading the folder", platform::error_text(error));
            return 0;
        }
        size_t records = 0;
        for (const std::string& n : names) {
            components_.push_back(n);
            // The record's name is bytes; the file's name is the system's
            // text (platform::name_to_bytes).
            byte_components_.emplace_back();
            records += platform::name_to_bytes(n, byte_components_.back()) ? scan_entry(dir, n) : untold();
            byte_components_.pop_back();
            components_.pop_back();
        }
        return records;
    }

    void enter_root(const platform::Folder& root)
    {
        platform::FileInfo info;
        if (platform::folder_info(root, info) == 0)
            folders_.push_back(info.id);
    }

private:
    // A name that no bytes stand for (Windows: a character that the ANSI
    // code page lacks) would come back as another name.
    size_t untold()
    {
        fail(shown(), "refused", "name has a character that the system's ANSI code page lacks");
        return 0;
    }

    size_t scan_entry(const platform::Folder& dir, const std::string& n)
    {
        platform::FileInfo st;
        if (const int error = platform::entry_info(dir, n, false, st); error != 0) {
            fail(shown(), "reading", platform::error_text(error));
            return 0;
        }
        const bool link = st.kind == platform::FileKind::link;
        if (link) {
            if (!options_.follow) {
                report_.warning(shown(), "skipped", "a symbolic link (--follow packs what it leads to)");
                return 0;
            }
            if (const int error = platform::entry_info(dir, n, true, st); error != 0) {
                report_.warning(shown(), "skipped", "a link that leads nowhere: " + platform::error_text(error));
                return 0;
            }
        }
        if (st.kind == platform::FileKind::regular)
            return add_file(st);
        if (st.kind == platform::FileKind::folder)
            return add_folder(dir, n, st, link);
        report_.warning(shown(), "skipped", special_kind(st.kind));
        return 0;
    }

    size_t add_file(const platform::FileInfo& st)
    {
        if (options_.skip && st.id == *options_.skip) {
            report_.warning(shown(), "skipped", "the archive being written");
            return 0;
        }
        if (const char* why = name_refusal(byte_components_, false)) {
            fail(shown(), "refused", why);
            return 0;
        }
        if (st.size > MAX_FILE_BYTES) {
            fail(shown(), "refused",
                 "the file has " + std::to_string(st.size) + " bytes; the archive holds at most " +
                     std::to_string(MAX_FILE_BYTES) + " per file");
            return 0;
        }
        out_.push_back({join(byte_components_, NAME_SEPARATOR), join(components_, '/'), st.size, false});
        return 1;
    }

    size_t add_folder(const platform::Folder& dir, const std::string& n, const platform::FileInfo& st, bool link)
    {
        for (const platform::FileId& f : folders_)
            if (f == st.id) {
                fail(shown(), "refused", "the link leads to a folder that holds it (a loop)");
                return 0;
            }
        if (const char* why = name_refusal(byte_components_, true)) {
            fail(shown(), "refused", why);
            return 0;
        }
        int error = 0;
        const platform::Folder sub = platform::open_folder_in(dir, n, {.follow_link = link, .list = true}, error);
        if (!sub.valid()) {
            fail(shown(), "opening the folder", platform::error_text(error));
            return 0;
        }
        folders_.push_back(st.id);
        const size_t below = scan_folder(sub);
        folders_.pop_back();
        if (below != 0)
            return below;
        out_.push_back({join(byte_components_, NAME_SEPARATOR) + NAME_SEPARATOR, join(components_, '/'), 0, true});
        return 1;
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
    std::vector<std::string> components_;       // the path, as the system names it
    std::vector<std::string> byte_components_;  // the same as the archive's bytes
    std::vector<platform::FileId> folders_;  // the folders that hold the current one
    bool ok_ = true;
};

}  // namespace

const char* name_refusal(const std::vector<std::string>& components, bool folder_only)
{
    for (const auto& c : components)
        if (c.find(NAME_SEPARATOR) != std::string::npos)
            return "name holds a backslash, which separates folders in the archive";
    std::string name = join(components, NAME_SEPARATOR);
    if (folder_only)
        name += NAME_SEPARATOR;
    if (const NameVerdict v = check_name(name); v != NameVerdict::ok)
        return describe(v);
    RecordPath path;
    split_name(name, path);
    const size_t folders = folder_only ? components.size() : components.size() - 1;
    bool same = path.folders.size() == folders && path.file == (folder_only ? "" : components.back());
    for (size_t i = 0; same && i < folders; ++i)
        same = path.folders[i] == components[i];
    return same ? nullptr : "the name would not come back the same from the archive";
}

bool scan_tree(const platform::Folder& root, const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out)
{
    Scanner scanner(options, report, out);
    scanner.enter_root(root);
    scanner.scan_folder(root);
    return scanner.ok();
}

}  // namespace db0

#include "pack/tree_scan.h"

#include "platform/platform.h"
#include "textout/diagnostics.h"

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
        : options_(options), report_(report), out_(out), naming_(options.names)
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
            records += scan_entry(dir, n);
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
        std::string name;
        if (!named(naming_, false, name))
            return 0;
        if (st.size > MAX_FILE_BYTES) {
            fail(shown(), "refused",
                 "the file has " + std::to_string(st.size) + " bytes; the archive holds at most " +
                     std::to_string(MAX_FILE_BYTES) + " per file");
            return 0;
        }
        out_.push_back({std::move(name), join(components_, '/'), st.size, false});
        return 1;
    }

    size_t add_folder(const platform::Folder& dir, const std::string& n, const platform::FileInfo& st, bool link)
    {
        for (const platform::FileId& f : folders_)
            if (f == st.id) {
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
        // Once for each file or folder whose own name has one: a folder is
        // named in bytes first, and again only when it is empty.
        if (&naming == &bytes_naming_ || !folder_only) {
            if (needs_escaping(components_.back()))
                report_.warning(shown(), "warning",
                                "the name holds a control character (shown escaped): it is packed, but listings "
                                "show it escaped and other programs may not take it");
        }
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
    std::vector<std::string> components_;  // the path, as the system names it
    std::vector<platform::FileId> folders_;  // the folders that hold the current one
    RecordNaming naming_;
    // The folder's own name as it is: its bytes where names are bytes; on
    // Windows its text (UTF-8), checked but not converted, as a folder
    // whose name the ANSI code page lacks can still hold converted names.
    RecordNaming bytes_naming_{platform::NAMES_ARE_BYTES ? Codepage::bytes : Codepage::utf8};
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
    // Compared as the files the reader would create.
    const RecordPath& read = names_.of(path_, decoder_, reading);
    bool same = read.folders.size() == folders && read.file == (folder_only ? "" : components.back());
    for (size_t i = 0; same && i < folders; ++i)
        same = read.folders[i] == components[i];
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

bool scan_tree(const platform::Folder& root, const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out)
{
    Scanner scanner(options, report, out);
    scanner.enter_root(root);
    scanner.scan_folder(root);
    return scanner.ok();
}

}  // namespace db0

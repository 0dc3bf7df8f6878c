#include "rewrite/source_tree.h"

#include <algorithm>
#include <filesystem>

namespace db0 {

std::string SourceTree::shown(const PackEntry& entry) const
{
    std::string s = source;
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s + entry.path;
}

bool scan_source(const std::string& source, std::optional<platform::FileId> skip, bool follow, Codepage names,
                 PackReport& report, SourceTree& out)
{
    out.source = source;
    int error = 0;
    out.root = platform::open_folder(source, {.list = true}, error);
    if (!out.root.valid()) {
        report.problem(source, "opening the folder", platform::error_text(error));
        return false;
    }
    ScanOptions scan;
    scan.follow = follow;
    scan.shown_root = source;
    scan.skip = skip;
    scan.names = names;
    if (!scan_tree(out.root, scan, report, out.entries))
        return false;
    std::sort(out.entries.begin(), out.entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    return true;
}

bool lies_inside(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, ec1), ec1);
    const fs::path dir = fs::weakly_canonical(fs::absolute(folder, ec2), ec2);
    if (ec1 || ec2)
        return false;
    const fs::path rel = file.lexically_relative(dir);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace db0

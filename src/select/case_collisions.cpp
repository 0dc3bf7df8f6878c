#include "format/archive_format.h"
#include "format/record_name.h"
#include "select/record_selection.h"

namespace db0 {

namespace {

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> CaseCollisions::add(std::string_view name)
{
    RecordPath parts;
    split_name(name, parts);
    if (parts.file.empty())
        return std::nullopt;
    std::string path;
    for (const auto f : parts.folders) {
        path.append(f);
        path += NAME_SEPARATOR;
    }
    path.append(parts.file);
    std::string key = path;
    for (char& c : key)
        c = fold(c);
    const auto [it, fresh] = seen_.try_emplace(std::move(key), Seen{path, std::string(name)});
    if (fresh || it->second.path == path)
        return std::nullopt;
    return it->second.name;
}

}  // namespace db0

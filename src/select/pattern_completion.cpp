#include <algorithm>

#include "format/archive_format.h"
#include "select/record_selection.h"

namespace db0 {

namespace {

bool completable(std::string_view name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '/' || b < 0x20 || b == 0x7f;
    });
}

// The pattern that matches `name` and nothing else.
void write_as_pattern(std::string_view name, std::string& out)
{
    out.clear();
    for (const char c : name) {
        if (c == NAME_SEPARATOR) {
            out += '/';
        } else if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
}

}  // namespace

std::vector<std::string> complete_pattern(const std::vector<std::string_view>& names, std::string_view typed)
{
    std::vector<std::string> steps;
    std::string pattern;
    for (const std::string_view name : names) {
        if (!completable(name))
            continue;
        write_as_pattern(name, pattern);
        if (!std::string_view(pattern).starts_with(typed))
            continue;
        const size_t slash = pattern.find('/', typed.size());
        const size_t end = slash == std::string::npos ? pattern.size() : slash + 1;
        // Names of one folder mostly follow each other: skip the repeat
        // before it costs a copy.
        if (steps.empty() || std::string_view(steps.back()) != std::string_view(pattern).substr(0, end))
            steps.push_back(pattern.substr(0, end));
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

}  // namespace db0

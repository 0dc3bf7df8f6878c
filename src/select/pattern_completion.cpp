#include <algorithm>
#include <set>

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

// Hands `use` each of `names` that a pattern can stand for, written as one.
template <class Names, class Use>
void each_as_pattern(const Names& names, Use use)
{
    std::string pattern;
    for (const std::string_view name : names) {
        if (!completable(name))
            continue;
        write_as_pattern(name, pattern);
        use(pattern);
    }
}

}  // namespace

std::vector<std::string> complete_pattern(const std::vector<std::string_view>& names, std::string_view typed)
{
    std::vector<std::string> steps;
    each_as_pattern(names, [&](const std::string& pattern) {
        if (!std::string_view(pattern).starts_with(typed))
            return;
        const size_t slash = pattern.find('/', typed.size());
        const size_t end = slash == std::string::npos ? pattern.size() : slash + 1;
        // Names of one folder mostly follow each other: skip the repeat
        // before it costs a copy.
        if (steps.empty() || std::string_view(steps.back()) != std::string_view(pattern).substr(0, end))
            steps.push_back(pattern.substr(0, end));
    });
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

size_t edit_distance(std::string_view a, std::string_view b)
{
    // Three rows of the table: the one before the last, the last, this one.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::vector<std::string> closest_words(const std::vector<std::string_view>& words, std::string_view typed,
                                       size_t most, size_t max_edits)
{
    std::vector<std::pair<size_t, size_t>> near;  // edits, index
    for (size_t i = 0; i < words.size(); ++i)
        if (const size_t edits = edit_distance(typed, words[i]); edits <= max_edits)
            near.emplace_back(edits, i);
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (size_t k = 0; k < near.size() && k < most; ++k)
        out.emplace_back(words[near[k].second]);
    return out;
}

std::string no_match_reason(const std::vector<std::string>& names, std::string_view pattern)
{
    std::string reason = "no record matches";
    // Every name and every folder, once each, as patterns.
    std::set<std::string> candidates;
    each_as_pattern(names, [&](const std::string& pattern) {
        for (size_t at = pattern.find('/'); at != std::string::npos; at = pattern.find('/', at + 1))
            if (at != 0)
                candidates.insert(pattern.substr(0, at));
        const size_t end = pattern.find_last_not_of('/');
        if (end != std::string::npos)
            candidates.insert(pattern.substr(0, end + 1));
    });
    if (candidates.empty())
        return reason;
    const bool bare = pattern.find_first_of(std::string{'/', NAME_SEPARATOR}) == std::string_view::npos;
    std::vector<std::pair<size_t, const std::string*>> near;
    for (const std::string& c : candidates) {
        size_t edits = edit_distance(pattern, c);
        if (const size_t slash = c.rfind('/'); bare && slash != std::string::npos)
            edits = std::min(edits, edit_distance(pattern, std::string_view(c).substr(slash + 1)));
        near.emplace_back(edits, &c);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // The nearest always; the next two only where they are near too.
    const size_t near_enough = std::max<size_t>(2, pattern.size() / 3);
    reason += "; the closest: " + *near[0].second;
    for (size_t k = 1; k < near.size() && k < 3 && near[k].first <= near_enough; ++k)
        reason += ", " + *near[k].second;
    return reason;
}

}  // namespace db0

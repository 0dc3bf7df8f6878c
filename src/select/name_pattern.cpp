#include <vector>

#include "format/archive_format.h"
#include "select/record_selection.h"

namespace db0 {

namespace {

bool pattern_separator(char c)
{
    return c == '/' || c == NAME_SEPARATOR;
}

// End of the set that starts with the '[' at `p`, just past its ']', or 0
// when it has none (the '[' then stands for itself).
size_t set_end(std::string_view pat, size_t p)
{
    size_t i = p + 1;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^'))
        ++i;
    if (i < pat.size() && pat[i] == ']')
        ++i;
    while (i < pat.size() && pat[i] != ']')
        ++i;
    return i < pat.size() ? i + 1 : 0;
}

// `set` is what stands between the brackets.
bool in_set(std::string_view set, unsigned char c)
{
    bool negate = false;
    size_t i = 0;
    if (!set.empty() && (set[0] == '!' || set[0] == '^')) {
        negate = true;
        i = 1;
    }
    bool found = false;
    while (i < set.size()) {
        const auto lo = static_cast<unsigned char>(set[i]);
        if (i + 2 < set.size() && set[i + 1] == '-') {
            found |= c >= lo && c <= static_cast<unsigned char>(set[i + 2]);
            i += 3;
        } else {
            found |= c == lo;
            ++i;
        }
    }
    return found != negate;
}

// Matching with a table of what is already known, so that no pattern can
// make it try the same pair of positions twice.
class Matcher {
public:
    Matcher(std::string_view pat, std::string_view name)
        : pat_(pat), name_(name), memo_((pat.size() + 1) * (name.size() + 1), UNKNOWN)
    {
    }

    bool match(size_t p, size_t n)
    {
        int8_t& known = memo_[p * (name_.size() + 1) + n];
        if (known == UNKNOWN)
            known = compute(p, n) ? 1 : 0;
        return known == 1;
    }

private:
    static constexpr int8_t UNKNOWN = -1;

    bool compute(size_t p, size_t n)
    {
        if (p == pat_.size())
            return n == name_.size();
        const char pc = pat_[p];
        if (pc == '*') {
            const bool twice = p + 1 < pat_.size() && pat_[p + 1] == '*';
            const size_t after = p + (twice ? 2 : 1);
            if (twice && after < pat_.size() && pattern_separator(pat_[after]) && match(after + 1, n))
                return true;  // "**/" standing for no folder
            if (match(after, n))
                return true;
            return n < name_.size() && (twice || name_[n] != NAME_SEPARATOR) && match(p, n + 1);
        }
        if (n == name_.size())
            return false;
        const char nc = name_[n];
        if (pattern_separator(pc))
            return nc == NAME_SEPARATOR && match(p + 1, n + 1);
        if (pc == '?')
            return nc != NAME_SEPARATOR && match(p + 1, n + 1);
        if (pc == '[') {
            if (const size_t end = set_end(pat_, p); end != 0)
                return nc != NAME_SEPARATOR && in_set(pat_.substr(p + 1, end - p - 2), static_cast<unsigned char>(nc)) &&
                       match(end, n + 1);
        }
        return nc == pc && match(p + 1, n + 1);
    }

    std::string_view pat_;
    std::string_view name_;
    std::vector<int8_t> memo_;
};

}  // namespace

bool match_pattern(std::string_view pattern, std::string_view name)
{
    return Matcher(pattern, name).match(0, 0);
}

namespace {

// The whole name, or a folder it lies in: each part of it that ends
// before one of its separators.
bool matches_name_or_folder(std::string_view pattern, std::string_view name)
{
    if (match_pattern(pattern, name))
        return true;
    for (size_t at = name.find(NAME_SEPARATOR); at != std::string_view::npos; at = name.find(NAME_SEPARATOR, at + 1))
        if (match_pattern(pattern, name.substr(0, at)))
            return true;
    return false;
}

}  // namespace

bool pattern_selects(std::string_view pattern, std::string_view name)
{
    while (pattern.starts_with("./"))
        pattern.remove_prefix(2);
    while (!pattern.empty() && pattern_separator(pattern.back()))
        pattern.remove_suffix(1);
    if (matches_name_or_folder(pattern, name))
        return true;
    constexpr std::string_view TREE = "gamedata";
    if (!pattern.starts_with(TREE) || (pattern.size() > TREE.size() && !pattern_separator(pattern[TREE.size()])))
        return false;
    pattern.remove_prefix(pattern.size() > TREE.size() ? TREE.size() + 1 : TREE.size());
    return pattern.empty() || matches_name_or_folder(pattern, name);
}

}  // namespace db0

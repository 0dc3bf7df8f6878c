// Choosing records for a partial unpack: glob patterns over the stored
// names, and names that would collide on a case-insensitive file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db0 {

// Whether `name` (bytes as stored) matches the glob `pattern` as a whole.
// In the pattern "/" (or a backslash) stands for the separator, the
// backslash of the name. `*` matches any run of bytes inside one component,
// `?` one byte that is not a separator, `[...]` one such byte from a set
// (ranges `a-z`; `[!...]` or `[^...]` for the bytes outside it; `]` first
// in the set stands for itself), and `**` any run across components; `**/`
// also matches no folder at all. Other bytes match themselves; `[*]` matches
// a star. Takes time proportional to the product of both lengths, never
// more, whatever the pattern.
bool match_pattern(std::string_view pattern, std::string_view name);

// Whether `pattern` selects the record `name`, as db0 unpack and update
// --remove take patterns: when it matches the whole name (match_pattern)
// or a folder the name lies in, so that "config" and "config/" select
// everything below config, as tar takes member names. Slashes at the end
// of the pattern and "./" at its start are passed over, and one that
// starts with "gamedata/", the folder that unpacking writes (as a shell
// completes a path in the unpacked tree), is also taken without it:
// "gamedata" or "gamedata/" alone selects every record.
bool pattern_selects(std::string_view pattern, std::string_view name);

// What a pattern being typed can grow into, one folder at a time, for the
// shells' tab completion. Each name (bytes as stored) is first written as a
// pattern that matches exactly that name: "/" for the backslash, and `*`,
// `?` and `[` as `[*]`, `[?]` and `[[]`. Of those that begin with `typed`,
// each gives `typed` followed by the rest up to and including its next "/"
// (a folder, to be completed further), or by the whole rest (a file).
// Returns them sorted and without repeats. Empty names, and names holding
// "/" or a control byte, are left out: the first writes nothing, the
// extractor refuses the second, and the shells can't take the third through
// a line-based exchange.
std::vector<std::string> complete_pattern(const std::vector<std::string_view>& names, std::string_view typed);

// The number of edits (a byte put in, taken out or changed, or two
// neighbours swapped) that turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b);

// Of `words`, those nearest to `typed` by edit_distance(), nearest first
// (ties in the order given), at most `most` of them and none that takes
// more than `max_edits` edits.
std::vector<std::string> closest_words(const std::vector<std::string_view>& words, std::string_view typed,
                                       size_t most, size_t max_edits);

// Why a pattern that selects no record is wrong, for a message: "no record
// matches", and when the archive has names, the nearest to the pattern
// and up to two more that take at most a third of its length in edits
// (two at least), written as patterns ("/" for the backslash, glob bytes in
// brackets, as complete_pattern writes them) so that one can be pasted:
// "no record matches; the closest: data/maps/level1.bin, data/maps/level2.bin". The
// candidates are the names (bytes as patterns match them) and the folders
// they lie in; a pattern without "/" is also held against their last
// component, for a file named without its folders.
std::string no_match_reason(const std::vector<std::string>& names, std::string_view pattern);

// Names that differ only in the case of ASCII letters, compared as the
// extractor writes them (empty and "." components dropped). Other bytes are
// compared as they are: the names carry no character set.
class CaseCollisions {
public:
    // Records the file that `name` writes (names of folders only are not
    // recorded). Returns the name, as first given, of an earlier file that
    // lands at the same place but for letter case; nothing when there is
    // none or the two land at exactly the same place.
    std::optional<std::string> add(std::string_view name);

private:
    struct Seen {
        std::string path;  // the components joined with backslashes
        std::string name;  // as first given
    };
    std::unordered_map<std::string, Seen> seen_;  // by the folded path
};

}  // namespace db0

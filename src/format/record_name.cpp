/*
 * Decides whether a record's name may serve as an output path, and cuts it into views of folders
 * and a file. The check and the split share one walk over the separators, so they agree on where
 * components begin. Reading in a code page checks the raw bytes first and then each converted
 * component. Splitting checks nothing itself, so a name must have passed before its parts are
 * used.
 */
#include "format/archive_format.h"
#include "format/record_name.h"
#include "platform/platform.h"

namespace db0 {

namespace {

// Hands f each piece between separators, empty ones included, and sets the flag on the final piece
// exactly once, even for an empty name: "a\b\" gives "a", "b", then "" as the last.
template <typename F>
void for_each_component(std::string_view name, F&& f)
{
    size_t start = 0;
    for (;;) {
        const size_t sep = name.find(NAME_SEPARATOR, start);
        if (sep == std::string_view::npos) {
            f(name.substr(start), true);
            return;
        }
        f(name.substr(start, sep - start), false);
        start = sep + 1;
    }
}

NameVerdict check_component(std::string_view c)
{
    // The order of the tests picks the verdict when several apply: "a/b:c" is holds_slash.
    if (c == "..")
        return NameVerdict::parent_component;
    if (c.find('/') != std::string_view::npos)
        return NameVerdict::holds_slash;
    if (c.find(':') != std::string_view::npos)
        return NameVerdict::holds_colon;
    if (platform::reserved_name(c))
        return NameVerdict::reserved_by_system;
    return NameVerdict::ok;
}

bool adds_nothing(std::string_view c)
{
    return c.empty() || c == ".";
}

}  // namespace

NameVerdict check_name(std::string_view name)
{
    NameVerdict verdict = NameVerdict::ok;
    for_each_component(name, [&](std::string_view c, bool) {
        // The walk has no early exit, so the first refusal is kept and later components pass
        // unchecked.
        if (verdict == NameVerdict::ok)
            verdict = check_component(c);
    });
    return verdict;
}

const char* describe(NameVerdict verdict)
{
    switch (verdict) {
    case NameVerdict::ok:
        return "name is acceptable";
    case NameVerdict::parent_component:
        return "name has a \"..\" component";
    case NameVerdict::holds_slash:
        return "name holds a \"/\"";
    case NameVerdict::holds_colon:
        return "name holds a \":\"";
    case NameVerdict::reserved_by_system:
        return "name has a component that Windows takes for a device or cuts short (a device name such as "
               "\"CON\" or \"nul.txt\", or a trailing dot or space)";
    }
    return "name is refused";
}

void split_name(std::string_view name, RecordPath& out)
{
    out.folders.clear();
    out.file = {};
    for_each_component(name, [&](std::string_view c, bool last) {
        // "a\.\b" gives folder "a" and file "b"; "a\b\" gives both as folders and no file.
        if (last)
            out.file = adds_nothing(c) ? std::string_view{} : c;
        else if (!adds_nothing(c))
            out.folders.push_back(c);
    });
}

NameReading read_name(NameDecoder& names, std::string_view name, RecordPath& out)
{
    NameReading reading;
    reading.verdict = check_name(name);
    if (reading.verdict != NameVerdict::ok)
        return reading;
    if (names.codepage() == Codepage::bytes) {
        split_name(name, out);
        return reading;
    }
    const NameDecoder::Decoded decoded = names.decode(name);
    reading.fallback = decoded.fallback;
    out.folders.clear();
    out.file = {};
    // Relies on at least one component: size() - 1 would wrap on an empty list.
    const size_t last = decoded.components.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
        const std::string_view c = decoded.components[i];
        // The bytes passed above; what they convert to must pass too.
        if (decoded.converted)
            if (const NameVerdict v = check_component(c); v != NameVerdict::ok) {
                // Folders before this component are already in `out`, so callers must look at the
                // verdict before using it.
                reading.verdict = v;
                return reading;
            }
        if (i == last)
            out.file = adds_nothing(c) ? std::string_view{} : c;
        else if (!adds_nothing(c))
            out.folders.push_back(c);
    }
    return reading;
}

}  // namespace db0

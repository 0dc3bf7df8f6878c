/*
 * Judges a record's name and splits it into folders and a file. check_name and split_name walk the
 * name through the same for_each_component, so they agree on where a component starts and ends.
 * split_name passes ".." through like any other folder, so a name has to pass check_name before
 * its parts are used to create anything.
 */
#include "archive/archive_format.h"
#include "platform/platform.h"

namespace db0 {

namespace {

// Calls `f` for the components in order, with true for the last. An empty name gives one call with
// an empty view, and a name that ends in a separator has an empty last component.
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

}  // namespace

NameVerdict check_name(std::string_view name)
{
    NameVerdict verdict = NameVerdict::ok;
    for_each_component(name, [&](std::string_view c, bool) {
        // The walk can't be stopped early, so the first refusal is kept and the remaining
        // components are skipped. Within one component the order of the tests decides: "a/b:c"
        // gives holds_slash.
        if (verdict != NameVerdict::ok)
            return;
        if (c == "..")
            verdict = NameVerdict::parent_component;
        else if (c.find('/') != std::string_view::npos)
            verdict = NameVerdict::holds_slash;
        else if (c.find(':') != std::string_view::npos)
            verdict = NameVerdict::holds_colon;
        else if (platform::reserved_name(c))
            verdict = NameVerdict::reserved_by_system;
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
        // Doubled separators and "." vanish here. A name that ends in a separator leaves `file`
        // empty and names folders only.
        const bool adds_nothing = c.empty() || c == ".";
        if (last)
            out.file = adds_nothing ? std::string_view{} : c;
        else if (!adds_nothing)
            out.folders.push_back(c);
    });
}

}  // namespace db0

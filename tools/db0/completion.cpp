/*
 * Walks the words before the cursor against the CLI11 definition of the tool, then decides what
 * the word under the cursor can become. read_line() does the walk and leaves a LineState: the
 * command reached, the positionals and option values given so far, and an option still waiting for
 * its value. complete_words() turns that state into option names, subcommands or a kind of value,
 * while read_command_line() uses the same walk to locate positionals. Record names are not looked
 * up here; the result carries the archive and the --names value that the caller needs for that.
 */
#include "completion.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace db0::tool {

namespace {

// A flag expects no items, so the word after it is not its value.
bool takes_value(const CLI::Option& opt)
{
    return opt.get_items_expected_max() > 0;
}

// Takes the name with its dashes, "--output" or "-o", and compares it whole, since CLI11 stores
// names without dashes. Gives null for an unknown name, including a prefix of a known one.
const CLI::Option* find_option(const CLI::App& app, std::string_view name)
{
    for (const CLI::Option* opt : app.get_options()) {
        if (name.starts_with("--")) {
            for (const std::string& l : opt->get_lnames())
                if (name.substr(2) == l)
                    return opt;
        } else if (name.size() == 2 && name[0] == '-') {
            for (const std::string& s : opt->get_snames())
                if (name.substr(1) == s)
                    return opt;
        }
    }
    return nullptr;
}

// An empty group is how CLI11 hides a subcommand from the help. read_line() searches this same
// list, so the name of a hidden subcommand is read as a plain positional.
std::vector<const CLI::App*> visible_subcommands(const CLI::App& app)
{
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

const CLI::App* find_subcommand(const CLI::App& app, std::string_view name)
{
    for (const CLI::App* sub : visible_subcommands(app))
        if (sub->get_name() == name)
            return sub;
    return nullptr;
}

// An option that has a dashed name as well is left out here; complete_options() offers it. The
// order is that of definition, which archive_of() and complete_words() rely on when they count
// positions.
std::vector<const CLI::Option*> positionals_of(const CLI::App& app)
{
    return app.get_options([](const CLI::Option* opt) { return opt->get_positional() && !opt->nonpositional(); });
}

// Where the words before the cursor leave the command line.
struct LineState {
    const CLI::App* app = nullptr;
    std::vector<std::string> positionals;  // given to `app`, in order
    // read_command_line() turns these into indexes for its caller.
    std::vector<size_t> positional_words;  // where each of them is in the words
    const CLI::Option* awaiting = nullptr;  // the last word was this option, its value comes next
    bool after_dashes = false;              // past "--": every word is a positional
    // The values given to options of `app`, in order.
    std::vector<std::pair<const CLI::Option*, std::string>> values;
};

// A word of short options: flags may be grouped ("-ab"); the first one
// that takes a value takes the rest of the word, or else the next word.
// Returns the option waiting for the next word, if any.
const CLI::Option* read_short_options(const CLI::App& app, std::string_view word)
{
    for (size_t i = 1; i < word.size(); ++i) {
        const CLI::Option* opt = find_option(app, std::string{'-', word[i]});
        if (opt == nullptr)
            return nullptr;
        // With -o taking a value and -q a flag, "-qo" returns -o, whose value is the next word,
        // while "-ogame" returns null because the value is already in the word.
        if (takes_value(*opt))
            return i + 1 == word.size() ? opt : nullptr;
    }
    return nullptr;
}

// Reads the words between the program's name and the word under the cursor, leaving out both.
// Unknown options are passed over without a value.
LineState read_line(const CLI::App& tool, const std::vector<std::string>& words)
{
    LineState state;
    state.app = &tool;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        state.awaiting = nullptr;
        if (!state.after_dashes && w == "--") {
            state.after_dashes = true;
        } else if (!state.after_dashes && w.size() > 1 && w[0] == '-') {
            if (w.starts_with("--")) {
                const size_t eq = w.find('=');
                // Without "=", eq is npos and substr() keeps the whole word.
                const CLI::Option* opt = find_option(*state.app, std::string_view(w).substr(0, eq));
                if (opt != nullptr && takes_value(*opt) && eq == std::string::npos)
                    state.awaiting = opt;
                else if (opt != nullptr && eq != std::string::npos)
                    state.values.emplace_back(opt, w.substr(eq + 1));
            } else {
                state.awaiting = read_short_options(*state.app, w);
            }
            // The option's value is consumed here only if it lies before the cursor. For {db0,
            // diff, --layer, x}, i is 2 and 4 < 4 is false, so x is the word being typed and
            // awaiting stays set. With one more word after x, 4 < 5 holds and x is stored as the
            // value.
            if (state.awaiting != nullptr && i + 2 < words.size()) {
                ++i;  // its value
                state.values.emplace_back(state.awaiting, words[i]);
                state.awaiting = nullptr;
            }
        } else if (const CLI::App* sub = state.positionals.empty() && !state.after_dashes
                                             ? find_subcommand(*state.app, w)
                                             : nullptr) {
            // Options from here on are looked up in the subcommand. Once a positional has been
            // given, or after "--", a word that equals a subcommand's name is no longer taken as
            // one.
            state.app = sub;
        } else {
            state.positionals.push_back(w);
            state.positional_words.push_back(i);
        }
    }
    return state;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper() is undefined for the negative
    // values a plain char can hold.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The values of a CLI::IsMember check, which CLI11 describes as "{a,b,c}"
// in the option's type name ("TEXT:{fast,best}").
std::vector<std::string> member_values(const std::string& type_name)
{
    std::vector<std::string> values;
    // "TEXT:{fast,best}" is split at the colon into "TEXT", which has no braces and is passed
    // over, and "{fast,best}", which gives fast and best. Setting start past the end of the string
    // is what ends the loop.
    for (size_t start = 0; start <= type_name.size();) {
        size_t end = type_name.find(':', start);
        if (end == std::string::npos)
            end = type_name.size();
        const std::string_view part = std::string_view(type_name).substr(start, end - start);
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            const std::string_view inner = part.substr(1, part.size() - 2);
            for (size_t b = 0; b <= inner.size();) {
                size_t e = inner.find(',', b);
                if (e == std::string_view::npos)
                    e = inner.size();
                if (e > b)
                    values.emplace_back(inner.substr(b, e - b));
                b = e + 1;
            }
        }
        start = end + 1;
    }
    return values;
}

// Chooses the kind by the first test that fits, so the order counts: a fixed set of values wins
// over the type name, and a word holding ARCHIVE is an archive even if it also ends in DIR.
// `values` is filled for a fixed set and left empty otherwise.
CompletionKind value_kind(const CLI::Option& opt, std::vector<std::string>& values)
{
    const std::string type_name = opt.get_type_name();
    values = member_values(type_name);
    if (!values.empty())
        return CompletionKind::values;
    const std::string base = upper(type_name.substr(0, type_name.find(':')));
    if (base == "INT" || base == "UINT" || base == "FLOAT" || base == "NUMBER" || base == "N")
        return CompletionKind::none;
    // A positional of plain type is judged by its own name. An option with dashes and plain type
    // keeps "TEXT", which matches none of the words below and ends as files.
    const std::string word = (base.empty() || base == "TEXT") && opt.get_positional() ? upper(opt.get_name(true)) : base;
    if (word.find("ARCHIVE") != std::string::npos)
        return CompletionKind::archives;
    if (word.ends_with("DIR") || word.find("FOLDER") != std::string::npos)
        return CompletionKind::folders;
    if (word.find("PATTERN") != std::string::npos)
        return CompletionKind::records;
    return CompletionKind::files;
}

// The archive that record names come from: the value of the first archive
// positional given before the cursor, or else its default.
std::string archive_of(const LineState& state)
{
    size_t index = 0;
    for (const CLI::Option* opt : positionals_of(*state.app)) {
        std::vector<std::string> values;
        const int takes = std::max(opt->get_items_expected_max(), 1);
        if (value_kind(*opt, values) == CompletionKind::archives)
            return index < state.positionals.size() ? state.positionals[index] : opt->get_default_str();
        // Skips as many given words as this positional can take, so index points at the first word
        // of the next one.
        index += static_cast<size_t>(takes);
    }
    return {};
}

// `prefix` is put in front of each candidate but not compared: for "--output=ga" the prefix is
// "--output=" and only "ga" is matched.
Completion complete_value(const LineState& state, const CLI::Option& opt, std::string prefix, std::string typed)
{
    Completion c;
    std::vector<std::string> values;
    c.kind = value_kind(opt, values);
    c.prefix = std::move(prefix);
    c.typed = std::move(typed);
    for (const std::string& v : values)
        if (v.starts_with(c.typed))
            c.candidates.push_back({c.prefix + v, {}});
    if (c.kind == CompletionKind::records) {
        c.archive = archive_of(state);
        // Patterns match the names as --names reads them.
        for (const auto& [given, value] : state.values)
            if (given == find_option(*state.app, "--names"))
                c.names = value;
    }
    return c;
}

Completion complete_options(const CLI::App& app, const std::string& typed)
{
    Completion c;
    c.kind = CompletionKind::values;
    c.typed = typed;
    for (const CLI::Option* opt : app.get_options()) {
        // A pure positional has no dashed name to offer.
        if (!opt->nonpositional())
            continue;
        std::vector<std::string> names;
        for (const std::string& l : opt->get_lnames())
            names.push_back("--" + l);
        for (const std::string& s : opt->get_snames())
            names.push_back("-" + s);
        for (const std::string& n : names)
            if (n.starts_with(typed))
                c.candidates.push_back({n, opt->get_description()});
    }
    return c;
}

}  // namespace

Completion complete_words(const CLI::App& tool, const std::vector<std::string>& words)
{
    if (words.empty())
        return {};
    const LineState state = read_line(tool, words);
    const std::string& cur = words.back();

    // This test comes first because a word after an option that takes a value belongs to that
    // option, even if it starts with a dash.
    if (state.awaiting != nullptr)
        return complete_value(state, *state.awaiting, {}, cur);
    if (!state.after_dashes && cur.starts_with("--") && cur.find('=') != std::string::npos) {
        const size_t eq = cur.find('=');
        const CLI::Option* opt = find_option(*state.app, std::string_view(cur).substr(0, eq));
        if (opt == nullptr || !takes_value(*opt))
            return {};
        return complete_value(state, *opt, cur.substr(0, eq + 1), cur.substr(eq + 1));
    }
    if (!state.after_dashes && cur.starts_with("-"))
        return complete_options(*state.app, cur);

    // Subcommands are offered only until a positional has been given; after that the word must be
    // a positional itself.
    if (const auto subs = visible_subcommands(*state.app); !subs.empty() && state.positionals.empty()) {
        Completion c;
        c.kind = CompletionKind::values;
        c.typed = cur;
        for (const CLI::App* sub : subs)
            if (sub->get_name().starts_with(cur))
                c.candidates.push_back({sub->get_name(), sub->get_description()});
        return c;
    }

    // The positional that the word under the cursor fills; one that takes
    // any number of values takes every word from there on.
    size_t index = 0;
    for (const CLI::Option* opt : positionals_of(*state.app)) {
        const int takes = opt->get_items_expected_max();
        // For "db0 diff a" with the cursor on the next word, one positional is given: A fails 1 <
        // 0 + 1, index becomes 1, and B passes 1 < 1 + 1, so B is completed.
        if (takes >= CLI::detail::expected_max_vector_size || state.positionals.size() < index + size_t(takes))
            return complete_value(state, *opt, {}, cur);
        index += size_t(takes);
    }
    return {};
}

CommandLine read_command_line(const CLI::App& tool, const std::vector<std::string>& words)
{
    // read_line takes the program's name first and leaves the last word,
    // the one under the cursor, to be completed.
    std::vector<std::string> line = {tool.get_name()};
    line.insert(line.end(), words.begin(), words.end());
    // This empty word stands in for the one under the cursor, so the last real word is read too.
    line.emplace_back();
    const LineState state = read_line(tool, line);
    CommandLine out;
    out.command = state.app;
    for (const size_t i : state.positional_words)
        out.positionals.push_back(i - 1);
    return out;
}

// These strings are the KIND field that db0 complete prints for the shells, so changing one
// changes what their scripts receive.
const char* kind_name(CompletionKind kind)
{
    switch (kind) {
    case CompletionKind::none:
        return "none";
    case CompletionKind::values:
        return "values";
    case CompletionKind::archives:
        return "archives";
    case CompletionKind::folders:
        return "folders";
    case CompletionKind::files:
        return "files";
    case CompletionKind::records:
        return "records";
    }
    return "none";
}

}  // namespace db0::tool

#include "help_format.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"

namespace db0::tool {

namespace {

// Columns that `text` takes: UTF-8 continuation bytes take none.
size_t columns(std::string_view text)
{
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` broken at spaces into lines of at most `width` columns, each
// after `indent` spaces but the first, which starts at column `used`
// (with no spaces put in front). A word longer than a line stands alone.
// Line breaks in `text` are kept.
std::string wrap(std::string_view text, size_t indent, size_t width, size_t used)
{
    std::string out;
    size_t at = used;
    bool line_empty = true;
    while (!text.empty()) {
        if (text.front() == '\n') {
            out += '\n' + std::string(indent, ' ');
            at = indent;
            line_empty = true;
            text.remove_prefix(1);
            continue;
        }
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        const size_t end = std::min(text.find(' '), text.find('\n'));
        const std::string_view word = text.substr(0, end);
        const size_t w = columns(word);
        if (!line_empty && at + 1 + w > width) {
            out += '\n' + std::string(indent, ' ');
            at = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++at;
        }
        out += word;
        at += w;
        line_empty = false;
        text.remove_prefix(word.size());
    }
    return out;
}

// CLI11's own type names, which say nothing to a user.
bool generic_type(std::string_view name)
{
    for (const std::string_view t : {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN", "ENUM", "VALUE"})
        if (name == t)
            return true;
    return false;
}

// The values of a CLI::IsMember check, which CLI11 appends to the type
// name as ":{a,b,c}", joined by '|'.
std::string member_values(const std::string& type_name)
{
    const size_t open = type_name.find(":{");
    const size_t close = type_name.find('}', open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::string values = type_name.substr(open + 2, close - open - 2);
    std::replace(values.begin(), values.end(), ',', '|');
    return values;
}

class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(size_t width) : width_(width)
    {
        // The description column: 30 columns in, less on a narrow terminal.
        column_width(std::clamp<size_t>(width / 3, 12, 30));
        label("SUBCOMMAND", "COMMAND");
    }

    std::string make_option_opts(const CLI::Option* opt) const override
    {
        if (opt->get_items_expected_max() == 0)  // a flag
            return {};
        const std::string type_name = opt->get_type_name();
        std::string metavar = type_name.substr(0, type_name.find(':'));
        if (generic_type(metavar))
            metavar = member_values(type_name);
        if (metavar.empty())
            metavar = "VALUE";
        // A positional shows its name alone; one that is given again and
        // again says so in its text.
        if (opt->get_positional())
            return opt->get_expected_max() >= CLI::detail::expected_max_vector_size ? " ..." : "";
        return " " + metavar;
    }

    std::string make_option_desc(const CLI::Option* opt) const override
    {
        std::string desc = opt->get_description();
        if (opt->get_items_expected_max() != 0 && !opt->get_default_str().empty())
            desc += " (default: " + opt->get_default_str() + ")";
        return desc;
    }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override
    {
        return entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
    }

    std::string make_subcommand(const CLI::App* sub) const override
    {
        return entry(sub->get_display_name(true), sub->get_description());
    }

    std::string make_description(const CLI::App* app) const override
    {
        const std::string& desc = app->get_description();
        return desc.empty() ? std::string() : wrap(desc, 0, width_, 0) + "\n";
    }

    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        const std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        return wrap(std::string_view(usage).substr(0, usage.size() - 1), 4, width_, 0) + "\n";
    }

    // The examples: "Examples:", then each one's sentence, wrapped, and
    // its command line below it, further in and never broken.
    std::string make_footer(const CLI::App* app) const override
    {
        const std::string& footer = app->get_footer();
        if (footer.empty())
            return {};
        std::string out;
        size_t start = 0;
        while (start < footer.size()) {
            size_t end = footer.find('\n', start);
            if (end == std::string::npos)
                end = footer.size();
            const std::string_view line = std::string_view(footer).substr(start, end - start);
            if (line.starts_with('\t'))
                out += "    " + std::string(line.substr(1)) + "\n";
            else if (start == 0)
                out += std::string(line) + "\n";
            else
                out += "  " + wrap(line, 2, width_, 2) + "\n";
            start = end + 1;
        }
        return out;
    }

    // The tool's own help gives its examples before the list of commands,
    // so that the list ends it; a command's ends with its examples.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (app->get_parent() != nullptr || mode != CLI::AppFormatMode::Normal)
            return CLI::Formatter::make_help(app, std::move(name), mode);
        std::string out = make_description(app) + make_usage(app, std::move(name)) + make_positionals(app) +
                          make_groups(app, mode);
        if (const std::string footer = make_footer(app); !footer.empty())
            out += "\n" + footer;
        return out + make_subcommands(app, mode);
    }

private:
    // "  NAME  description", the description wrapped from the column on,
    // and on a line of its own where the name reaches the column.
    std::string entry(const std::string& name, const std::string& description) const
    {
        const size_t column = get_column_width();
        std::string out = "  " + name;
        if (description.empty())
            return out + "\n";
        if (columns(out) + 2 > column)
            out += "\n" + std::string(column, ' ');
        else
            out += std::string(column - columns(out), ' ');
        return out + wrap(description, column, width_, column) + "\n";
    }

    size_t width_;
};

}  // namespace

size_t help_width()
{
    size_t width = platform::terminal_columns(stdout);
    if (width == 0) {
        const char* env = std::getenv("COLUMNS");
        width = env != nullptr ? std::strtoul(env, nullptr, 10) : 0;
    }
    if (width == 0)
        width = 80;
    // A line that fills the last column makes some consoles (Windows')
    // wrap at once, which shows as an empty line after it.
    return std::clamp<size_t>(width - 1, 40, 100);
}

void use_help_format(CLI::App& tool, size_t width)
{
    tool.formatter(std::make_shared<HelpFormatter>(width));
}

void set_examples(CLI::App& app, const std::vector<Example>& examples)
{
    std::string footer = "Examples:";
    for (const Example& e : examples)
        footer += std::string("\n") + e.what + "\n\t" + e.line;
    app.footer(footer);
}

std::string help_text(const CLI::App& app)
{
    const std::string name = app.get_parent() != nullptr ? app.get_parent()->get_name() + " " + app.get_name()
                                                         : app.get_name();
    return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

}  // namespace db0::tool

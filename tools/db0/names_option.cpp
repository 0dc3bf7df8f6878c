/*
 * Binds --names to a string while the command line is defined and, after parsing, turns that
 * string into a Codepage. The converter is opened once as a trial, so a command hears of a code
 * page this system lacks before it starts its work.
 */
#include "names_option.h"

#include <cstring>
#include <vector>

#include "diagnostics.h"

namespace db0::tool {

CLI::Option* add_names_option(CLI::App* app, std::string& value, const char* what)
{
    const std::vector<std::string> names(CODEPAGE_NAMES.begin(), CODEPAGE_NAMES.end());
    // The code pages are said here once, for every command.
    std::string help = std::string("Code page of the names ") + what +
                       ". CODEPAGE: bytes (the default: as stored, every backslash separates), cp932 (Japanese), "
                       "cp936 (Chinese), cp949 (Korean), cp1252 (Western), utf-8";
    return app->add_option("--names", value, help)->type_name("CODEPAGE")->check(CLI::IsMember(names));
}

std::optional<Codepage> names_codepage(const std::string& value)
{
    const std::optional<Codepage> cp = parse_codepage(value);
    // Stored bytes are taken as they are, so there is no converter to try.
    if (!cp || *cp == Codepage::bytes)
        return cp;
    int error = 0;
    if (open_converter(*cp, error) == nullptr) {
        diagnose(value, "reading names", std::string("this system can't convert the code page: ") +
                                             std::strerror(error));
        return std::nullopt;
    }
    return cp;
}

}  // namespace db0::tool

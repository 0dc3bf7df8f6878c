#include "names_option.h"

#include <cstring>
#include <vector>

#include "diagnostics.h"

namespace db0::tool {

CLI::Option* add_names_option(CLI::App* app, std::string& value, const char* what)
{
    const std::vector<std::string> names(CODEPAGE_NAMES.begin(), CODEPAGE_NAMES.end());
    std::string help = std::string("Code page of the names ") + what +
                       ": bytes (as stored: every backslash separates, nothing is converted), cp932 "
                       "(Japanese), cp936 (Chinese), cp949 (Korean), cp1252 (Western), utf-8";
    return app->add_option("--names", value, help)->check(CLI::IsMember(names))->capture_default_str();
}

std::optional<Codepage> names_codepage(const std::string& value)
{
    const std::optional<Codepage> cp = parse_codepage(value);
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

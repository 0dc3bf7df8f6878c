#include <cerrno>

#include "names/name_codepage.h"

namespace db0 {

namespace {

// UTF-8 names need no table: converting them is checking them. (glibc's
// iconv from UTF-8 to UTF-8 passes sequences above U+10FFFF, so it is not
// asked.)
class Utf8Converter final : public CodepageConverter {
public:
    bool to_utf8(std::string_view bytes, std::string& out) override { return copy_checked(bytes, out); }
    bool from_utf8(std::string_view utf8, std::string& out) override { return copy_checked(utf8, out); }

private:
    static bool copy_checked(std::string_view in, std::string& out)
    {
        out.assign(in);
        return is_utf8(in);
    }
};

}  // namespace

std::unique_ptr<CodepageConverter> open_converter(Codepage cp, int& error)
{
    switch (cp) {
    case Codepage::bytes:
        error = EINVAL;
        return nullptr;
    case Codepage::utf8:
        return std::make_unique<Utf8Converter>();
    case Codepage::cp932:
    case Codepage::cp936:
    case Codepage::cp949:
    case Codepage::cp1252:
        return open_system_converter(cp, error);
    }
    error = EINVAL;
    return nullptr;
}

}  // namespace db0

/*
 * Chooses the converter between a code page and UTF-8. open_converter() gives a plain check for
 * UTF-8 and wraps the system's table for the four legacy pages; names kept as bytes have no
 * converter. Callers hold either kind through the CodepageConverter interface, and a null pointer
 * means none could be opened.
 */
#include <cerrno>

#include "names/name_codepage.h"
#include "platform/platform.h"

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
    // Serves both directions. `out` receives the input even when the check fails, so the result
    // must be tested before it is used.
    static bool copy_checked(std::string_view in, std::string& out)
    {
        out.assign(in);
        return is_utf8(in);
    }
};

// The legacy code pages: the system's tables, named by their numbers.
class SystemConverter final : public CodepageConverter {
public:
    explicit SystemConverter(platform::CodepageText text) : text_(std::move(text)) {}
    bool to_utf8(std::string_view bytes, std::string& out) override { return text_.to_utf8(bytes, out); }
    bool from_utf8(std::string_view utf8, std::string& out) override { return text_.from_utf8(utf8, out); }

private:
    platform::CodepageText text_;
};

// 0 stands for a page without a system table; open_converter() asks only for the four that have
// one.
unsigned number_of(Codepage cp)
{
    switch (cp) {
    case Codepage::cp932:
        return 932;
    case Codepage::cp936:
        return 936;
    case Codepage::cp949:
        return 949;
    case Codepage::cp1252:
        return 1252;
    case Codepage::bytes:
    case Codepage::utf8:
        break;
    }
    return 0;
}

}  // namespace

std::unique_ptr<CodepageConverter> open_converter(Codepage cp, int& error)
{
    switch (cp) {
    case Codepage::bytes:
        // Raw bytes have no defined characters to convert, so this is an error here, though
        // missing_converter() does not count it as a lack.
        error = EINVAL;
        return nullptr;
    case Codepage::utf8:
        return std::make_unique<Utf8Converter>();
    case Codepage::cp932:
    case Codepage::cp936:
    case Codepage::cp949:
    case Codepage::cp1252: {
        // `error` is left to open() to set; a failure passes straight on as a null pointer.
        platform::CodepageText text = platform::CodepageText::open(number_of(cp), error);
        if (!text.valid())
            return nullptr;
        return std::make_unique<SystemConverter>(std::move(text));
    }
    }
    // Reached only by a value outside the enum's names, since each named case returns above.
    error = EINVAL;
    return nullptr;
}

// For callers that need only know whether there is a converter: the reason is dropped.
std::unique_ptr<CodepageConverter> open_converter(Codepage cp)
{
    int error = 0;
    return open_converter(cp, error);
}

// Returns null when nothing is missing, otherwise a constant text that the caller must not free.
const char* missing_converter(Codepage cp, const CodepageConverter* converter)
{
    if (cp == Codepage::bytes || converter != nullptr)
        return nullptr;
    return "this system has no converter for the code page";
}

}  // namespace db0

// Code pages on Linux: glibc's iconv.
#include <cerrno>
#include <iconv.h>
#include <utility>

#include "platform/platform.h"

namespace db0::platform {

namespace {

// glibc's names for the tables. "CP932" is the one with the NEC and IBM
// extensions, mapping 0x5C to the backslash and 0x7E to the tilde, as the
// games' own system does; "SHIFT_JIS" would map those two to the yen sign
// and the overline, map 0x8160 to another wave dash, and reject the
// extensions. "CP936" is GBK with the euro sign at 0x80; "CP949" is the
// Unified Hangul Code.
const char* iconv_name(unsigned codepage)
{
    switch (codepage) {
    case 932:
        return "CP932";
    case 936:
        return "CP936";
    case 949:
        return "CP949";
    case 1252:
        return "CP1252";
    default:
        return nullptr;
    }
}

iconv_t descriptor(void* p)
{
    return static_cast<iconv_t>(p);
}

bool convert(void* cd, std::string_view in, std::string& out)
{
    ::iconv(descriptor(cd), nullptr, nullptr, nullptr, nullptr);  // the initial state
    // A character of these code pages is at most three bytes of UTF-8
    // (they all lie in the Basic Multilingual Plane), and never longer than
    // its UTF-8 the other way; E2BIG grows the room all the same.
    out.resize(3 * in.size() + 16);
    char* src = const_cast<char*>(in.data());  // iconv's type; it does not write there
    size_t src_left = in.size();
    size_t done = 0;
    for (;;) {
        char* dst = out.data() + done;
        size_t dst_left = out.size() - done;
        const size_t r = ::iconv(descriptor(cd), &src, &src_left, &dst, &dst_left);
        done = out.size() - dst_left;
        if (r != size_t(-1)) {
            out.resize(done);
            // A count above 0 is of characters replaced by others.
            return r == 0;
        }
        if (errno != E2BIG)
            return false;  // EILSEQ: no such character; EINVAL: cut short
        out.resize(2 * out.size());
    }
}

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

}  // namespace

CodepageText& CodepageText::operator=(CodepageText&& o) noexcept
{
    if (this != &o) {
        CodepageText gone(std::move(*this));
        codepage_ = std::exchange(o.codepage_, 0);
        to_utf8_ = std::exchange(o.to_utf8_, nullptr);
        from_utf8_ = std::exchange(o.from_utf8_, nullptr);
    }
    return *this;
}

CodepageText::~CodepageText()
{
    if (to_utf8_ != nullptr)
        ::iconv_close(descriptor(to_utf8_));
    if (from_utf8_ != nullptr)
        ::iconv_close(descriptor(from_utf8_));
}

CodepageText CodepageText::open(unsigned codepage, int& error)
{
    CodepageText t;
    const char* name = iconv_name(codepage);
    if (name == nullptr) {
        error = EINVAL;
        return t;
    }
    const iconv_t to = ::iconv_open("UTF-8", name);
    if (to == NO_ICONV) {
        error = errno;
        return t;
    }
    t.to_utf8_ = to;
    const iconv_t from = ::iconv_open(name, "UTF-8");
    if (from == NO_ICONV) {
        error = errno;
        return CodepageText();  // closes `to` with `t`
    }
    t.from_utf8_ = from;
    t.codepage_ = codepage;
    return t;
}

bool CodepageText::to_utf8(std::string_view text, std::string& out)
{
    return valid() && convert(to_utf8_, text, out);
}

bool CodepageText::from_utf8(std::string_view utf8, std::string& out)
{
    return valid() && convert(from_utf8_, utf8, out);
}

}  // namespace db0::platform

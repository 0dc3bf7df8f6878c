// The system's converter on Linux: glibc's iconv.
#include <cerrno>
#include <iconv.h>

#include "names/name_codepage.h"

namespace db0 {

namespace {

// glibc's names for the tables. "CP932" is the one with the NEC and IBM
// extensions, mapping 0x5C to the backslash and 0x7E to the tilde, as the
// games' own system does; "SHIFT_JIS" would map those two to the yen sign
// and the overline, map 0x8160 to another wave dash, and reject the
// extensions. "CP936" is GBK with the euro sign at 0x80; "CP949" is the
// Unified Hangul Code.
const char* iconv_name(Codepage cp)
{
    switch (cp) {
    case Codepage::cp932:
        return "CP932";
    case Codepage::cp936:
        return "CP936";
    case Codepage::cp949:
        return "CP949";
    case Codepage::cp1252:
        return "CP1252";
    case Codepage::bytes:
    case Codepage::utf8:
        break;
    }
    return nullptr;
}

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

class IconvConverter final : public CodepageConverter {
public:
    IconvConverter(iconv_t to_utf8, iconv_t from_utf8) : to_(to_utf8), from_(from_utf8) {}
    ~IconvConverter() override
    {
        ::iconv_close(to_);
        ::iconv_close(from_);
    }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    bool to_utf8(std::string_view bytes, std::string& out) override { return convert(to_, bytes, out); }
    bool from_utf8(std::string_view utf8, std::string& out) override { return convert(from_, utf8, out); }

private:
    static bool convert(iconv_t cd, std::string_view in, std::string& out)
    {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
        // A character of these code pages is at most three bytes of UTF-8
        // (they all lie in the Basic Multilingual Plane), and never longer
        // than its UTF-8 the other way; E2BIG grows the room all the same.
        out.resize(3 * in.size() + 16);
        char* src = const_cast<char*>(in.data());  // iconv's type; it does not write there
        size_t src_left = in.size();
        size_t done = 0;
        for (;;) {
            char* dst = out.data() + done;
            size_t dst_left = out.size() - done;
            const size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
            done = out.size() - dst_left;
            if (r != size_t(-1)) {
                out.resize(done);
                // A count above 0 means characters replaced by others that
                // are not the same: the name would not be this one.
                return r == 0;
            }
            if (errno != E2BIG)
                return false;  // EILSEQ: no such character; EINVAL: cut short
            out.resize(2 * out.size());
        }
    }

    iconv_t to_;
    iconv_t from_;
};

}  // namespace

std::unique_ptr<CodepageConverter> open_system_converter(Codepage cp, int& error)
{
    const char* name = iconv_name(cp);
    if (name == nullptr) {
        error = EINVAL;
        return nullptr;
    }
    const iconv_t to = ::iconv_open("UTF-8", name);
    if (to == NO_ICONV) {
        error = errno;
        return nullptr;
    }
    const iconv_t from = ::iconv_open(name, "UTF-8");
    if (from == NO_ICONV) {
        error = errno;
        ::iconv_close(to);
        return nullptr;
    }
    return std::make_unique<IconvConverter>(to, from);
}

}  // namespace db0

/*
 * Builds and compares the keys that paths are known by: components joined by NAME_SEPARATOR, with
 * none at either end. Record names and scanned entries are both brought to this form, so that they
 * can be matched, and fold_case() gives the form for comparing without letter case. The empty key
 * stands for the root.
 */
#include "layers/layer_paths.h"

#include <algorithm>

#include "format/archive_format.h"

namespace db0 {

namespace {

// The lower-case letter of code point `c`, for the letters fold_case()
// covers.
char32_t lower(char32_t c)
{
    // These capitals lie 0x20 below their small letters; U+00D7 is the multiplication sign and
    // U+03A2 is unassigned, so both stay out.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    if (c == 0x178)
        return 0xFF;
    // Latin Extended-A: pairs, the capital first, but for the two runs
    // where it comes second.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    // Here the capitals are the odd ones: U+0139 becomes U+013A, while U+013A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) != 0 ? c + 1 : c;
    return c;
}

// The UTF-8 sequence at `s[i]`: its code point and length, or length 0
// when it is not one.
size_t decode(std::string_view s, size_t i, char32_t& c)
{
    const auto b = static_cast<unsigned char>(s[i]);
    // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin an overlong
    // one, so none of them is a start.
    size_t n = b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // Keeps the lead byte's payload bits. For C3 89 the mask is 0x1F, leaving 3, and the loop
    // makes 3 << 6 | 9, U+00C9.
    c = b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (t & 0x3F);
    }
    return n;
}

void encode(char32_t c, std::string& out)
{
    // Writes two or three bytes only; fold_case() keeps code points from 0x10000 up away from
    // here.
    if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
    }
    out += char(0x80 | (c & 0x3F));
}

}  // namespace

ExtractedPath extracted_path(NameDecoder& names, std::string_view name)
{
    ExtractedPath out;
    RecordPath path;
    // For a refused name the key stays empty and the kind keeps its default.
    if (read_name(names, name, path).verdict != NameVerdict::ok)
        return out;
    for (const std::string_view f : path.folders) {
        if (!out.key.empty())
            out.key += NAME_SEPARATOR;
        out.key += f;
    }
    if (path.file.empty()) {
        out.kind = ExtractedPath::folder;
        return out;
    }
    if (!out.key.empty())
        out.key += NAME_SEPARATOR;
    out.key += path.file;
    out.kind = ExtractedPath::file;
    return out;
}

std::string entry_key(const PackEntry& entry)
{
    std::string key = entry.path;
    std::replace(key.begin(), key.end(), '/', NAME_SEPARATOR);
    return key;
}

// Folding keeps the byte length of well-formed UTF-8, since lower() maps each letter to one of
// equal length. extract_tree() needs this: it cuts the unfolded key at the length of a folded
// folder.
std::string fold_case(std::string_view key, bool code_page_letters)
{
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size();) {
        const char b = key[i];
        if (b >= 'A' && b <= 'Z') {
            out += char(b - 'A' + 'a');
            ++i;
            continue;
        }
        char32_t c = 0;
        const size_t n = code_page_letters && static_cast<unsigned char>(b) >= 0x80 ? decode(key, i, c) : 0;
        const char32_t l = n != 0 ? lower(c) : c;
        if (n == 0 || l == c || l >= 0x10000) {
            // Bytes that are no sequence, and letters without a change, are copied as they are.
            out.append(key.substr(i, n == 0 ? 1 : n));
        } else {
            encode(l, out);
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string_view parent_key(std::string_view key)
{
    const size_t cut = key.rfind(NAME_SEPARATOR);
    return cut == std::string_view::npos ? std::string_view() : key.substr(0, cut);
}

std::string_view last_component(std::string_view key)
{
    const size_t cut = key.rfind(NAME_SEPARATOR);
    return cut == std::string_view::npos ? key : key.substr(cut + 1);
}

bool lies_below(std::string_view key, std::string_view folder)
{
    // Everything but the root itself lies below the root.
    if (folder.empty())
        return !key.empty();
    // The size test keeps the index in range, and the separator test keeps "maps2" from counting
    // as below "maps". A folder is not below itself.
    return key.size() > folder.size() && key[folder.size()] == NAME_SEPARATOR && key.starts_with(folder);
}

std::string child_key(std::string_view folder, std::string_view name)
{
    std::string key(folder);
    if (!key.empty())
        key += NAME_SEPARATOR;
    key += name;
    return key;
}

}  // namespace db0

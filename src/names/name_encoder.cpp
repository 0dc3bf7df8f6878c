#include "names/name_codepage.h"

namespace db0 {

namespace {

constexpr const char* NO_CONVERTER = "this system has no converter for the code page";
constexpr const char* NO_CHARACTER = "the code page has no character for some of the name";
constexpr const char* NOT_EXACT =
    "the code page has no exact character for some of the name (it would read back as another)";

}  // namespace

NameEncoder::NameEncoder(Codepage cp) : cp_(cp)
{
    if (cp_ == Codepage::bytes)
        return;
    int error = 0;
    converter_ = open_converter(cp_, error);
    if (converter_ == nullptr)
        no_converter_ = NO_CONVERTER;
}

NameEncoder::NameEncoder(Codepage cp, std::unique_ptr<CodepageConverter> converter)
    : cp_(cp), converter_(std::move(converter))
{
    if (cp_ != Codepage::bytes && converter_ == nullptr)
        no_converter_ = NO_CONVERTER;
}

NameEncoder::NameEncoder(NameEncoder&&) noexcept = default;
NameEncoder& NameEncoder::operator=(NameEncoder&&) noexcept = default;
NameEncoder::~NameEncoder() = default;

NameEncoder::Encoded NameEncoder::encode(std::span<const std::string> components, bool folder_only,
                                         std::string& name)
{
    Encoded result;
    name.clear();
    for (size_t i = 0; i < components.size(); ++i) {
        if (i != 0)
            name += '\\';
        const std::string& c = components[i];
        if (cp_ == Codepage::bytes || is_ascii(c)) {
            name += c;
            continue;
        }
        if (!is_utf8(c)) {
            name += c;
            result.as_bytes = true;
            continue;
        }
        if (converter_ == nullptr) {
            result.refusal = no_converter_;
            return result;
        }
        if (!converter_->from_utf8(c, part_)) {
            result.refusal = NO_CHARACTER;
            return result;
        }
        // Converters stand in near characters for some they lack (glibc
        // writes U+00A5, the yen sign, as cp932's 0x5C, the backslash): a
        // name is written only as bytes that read back as itself.
        if (!converter_->to_utf8(part_, back_) || back_ != c) {
            result.refusal = NOT_EXACT;
            return result;
        }
        name += part_;
    }
    if (folder_only)
        name += '\\';
    return result;
}

NameEncoder::Encoded NameEncoder::encode_path(std::string_view path, bool folder_only, std::string& name)
{
    std::vector<std::string> components;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end != start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return encode(components, folder_only, name);
}

}  // namespace db0

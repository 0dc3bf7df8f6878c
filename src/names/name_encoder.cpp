#include "names/name_codepage.h"

#include "platform/platform.h"

namespace db0 {

namespace {

constexpr const char* NOT_UTF8 = "the name is not UTF-8";
constexpr const char* NO_CHARACTER = "the code page has no character for some of the name";
constexpr const char* NOT_EXACT =
    "the code page has no exact character for some of the name (it would read back as another)";

}  // namespace

NameEncoder::NameEncoder(Codepage cp) : NameEncoder(cp, open_converter(cp)) {}

NameEncoder::NameEncoder(Codepage cp, std::unique_ptr<CodepageConverter> converter)
    : cp_(cp), converter_(std::move(converter)), no_converter_(missing_converter(cp_, converter_.get()))
{
}

NameEncoder::NameEncoder(NameEncoder&&) noexcept = default;
NameEncoder& NameEncoder::operator=(NameEncoder&&) noexcept = default;
NameEncoder::~NameEncoder() = default;

NameEncoder::Encoded NameEncoder::encode(std::span<const std::string> components, bool folder_only,
                                         std::string& name)
{
    Encoded result;
    // A file name's bytes are what the system's byte-string calls take for
    // it (Linux: the name itself; Windows: the name in its ANSI code page).
    // Where no bytes give it back, the reader's check that follows refuses
    // the name.
    const auto add_bytes = [&](const std::string& c) {
        platform::name_to_bytes(c, bytes_);
        name += bytes_;
    };
    const auto as_bytes = [&](const std::string& c, const char* why) {
        add_bytes(c);
        if (!result.as_bytes)
            result.why = why;
        result.as_bytes = true;
    };
    name.clear();
    for (size_t i = 0; i < components.size(); ++i) {
        if (i != 0)
            name += '\\';
        const std::string& c = components[i];
        if (is_ascii(c)) {
            name += c;
        } else if (cp_ == Codepage::bytes) {
            add_bytes(c);
        } else if (!is_utf8(c)) {
            as_bytes(c, NOT_UTF8);
        } else if (converter_ == nullptr) {
            as_bytes(c, no_converter_);
        } else if (!converter_->from_utf8(c, part_)) {
            as_bytes(c, NO_CHARACTER);
        } else if (!converter_->to_utf8(part_, back_) || back_ != c) {
            // glibc writes U+00A5, the yen sign, as cp932's 0x5C, the
            // backslash: only bytes that read back as the name are its own.
            as_bytes(c, NOT_EXACT);
        } else {
            name += part_;
        }
    }
    if (folder_only)
        name += '\\';
    return result;
}

}  // namespace db0

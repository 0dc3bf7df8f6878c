/*
 * Turns a record name into UTF-8 components, or into its raw bytes split at every 0x5C when some
 * part does not survive the trip to UTF-8 and back. The last good conversion at each position
 * stays in `converted_` and `text_`, ready for the next name. The views handed out point into
 * `text_` and into the caller's `name`, so both have to stay unchanged while the views are read.
 */
#include "names/name_codepage.h"

namespace db0 {

namespace {

constexpr const char* NOT_CHARACTERS = "it holds bytes that are no character of the code page";
constexpr const char* NOT_ONE_WAY =
    "it holds a character that the code page writes in more than one way, so it would not pack back to "
    "the same bytes";
constexpr const char* NOT_ONE_NAME = "a part of it converts to a backslash or a zero byte";

}  // namespace

NameDecoder::NameDecoder(Codepage cp) : NameDecoder(cp, open_converter(cp)) {}

NameDecoder::NameDecoder(Codepage cp, std::unique_ptr<CodepageConverter> converter)
    : cp_(cp), converter_(std::move(converter)), no_converter_(missing_converter(cp_, converter_.get()))
{
}

NameDecoder::NameDecoder(NameDecoder&&) noexcept = default;
NameDecoder& NameDecoder::operator=(NameDecoder&&) noexcept = default;
NameDecoder::~NameDecoder() = default;

NameDecoder::Decoded NameDecoder::decode(std::string_view name)
{
    // Replaces whatever `views_` already holds, so a failure at the third part also drops the
    // first two converted ones.
    const auto as_bytes = [&](const char* why) {
        split_components(Codepage::bytes, name, views_);
        return Decoded{views_, false, why};
    };
    if (cp_ == Codepage::bytes)
        return as_bytes(nullptr);
    if (converter_ == nullptr)
        return as_bytes(no_converter_);
    split_components(cp_, name, parts_);
    // Grown before the loop and never shrunk: resizing inside it could move the strings that
    // `views_` points into.
    if (converted_.size() < parts_.size()) {
        converted_.resize(parts_.size());
        text_.resize(parts_.size());
    }
    views_.clear();
    for (size_t i = 0; i < parts_.size(); ++i) {
        const std::string_view part = parts_[i];
        if (is_ascii(part)) {
            views_.push_back(part);
            continue;
        }
        // Names come folder by folder: the folders of the last name are
        // mostly this one's, at the same places, and need no converting.
        std::string& text = text_[i];
        if (converted_[i] != part) {
            // Cleared first because `text` is overwritten next: after a failed conversion the
            // remembered pair would no longer match.
            converted_[i].clear();
            if (!converter_->to_utf8(part, text) || !is_utf8(text))
                return as_bytes(NOT_CHARACTERS);
            if (text.find('\\') != std::string::npos || text.find('\0') != std::string::npos)
                return as_bytes(NOT_ONE_NAME);
            if (!converter_->from_utf8(text, back_) || back_ != part)
                return as_bytes(NOT_ONE_WAY);
            converted_[i] = part;
        }
        views_.push_back(text);
    }
    return Decoded{views_, true, nullptr};
}

std::string NameDecoder::shown(std::string_view name)
{
    return join_components(decode(name).components);
}

}  // namespace db0

/*
 * Passes a split name through where its bytes can serve as file names, and otherwise converts it
 * component by component into storage reused by the next call.
 */
#include "format/file_names.h"

#include "platform/platform.h"

namespace db0 {

const RecordPath& FileNames::of(const RecordPath& bytes, const NameDecoder& names, const NameReading& reading)
{
    const bool text = names.codepage() != Codepage::bytes && reading.fallback == nullptr;
    if (platform::NAMES_ARE_BYTES || text)
        return bytes;
    // One slot per folder plus one for the file: a/b/c takes 3.
    const size_t count = bytes.folders.size() + 1;
    if (text_.size() < count)
        text_.resize(count);
    converted_.folders.clear();
    for (size_t i = 0; i < bytes.folders.size(); ++i) {
        platform::name_from_bytes(bytes.folders[i], text_[i]);
        converted_.folders.push_back(text_[i]);
    }
    // Cleared first, or an empty file part would keep the previous call's name.
    converted_.file = {};
    if (!bytes.file.empty()) {
        platform::name_from_bytes(bytes.file, text_[count - 1]);
        converted_.file = text_[count - 1];
    }
    return converted_;
}

}  // namespace db0

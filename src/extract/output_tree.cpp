/*
 * Walks from the root handle down through a record's folders, each opened relative to the one
 * before. The root is opened once and kept. Only a complete walk fills the cache, which the next
 * call with equal components returns at once.
 */
#include "extract/output_tree.h"

#include "format/archive_format.h"
#include "extract/extraction.h"

namespace db0 {

namespace {

constexpr platform::FolderOptions CREATE{.create = true};

}  // namespace

const platform::Folder* OutputTree::root(int& error)
{
    error = 0;
    if (!root_.valid())
        root_ = platform::open_folder_in(start_dir_, OUTPUT_FOLDER, CREATE, error);
    return root_.valid() ? &root_ : nullptr;
}

OutputTree::Opened OutputTree::open_folders(std::span<const std::string_view> folders)
{
    Opened result;
    const platform::Folder* top = root(result.error);
    if (top == nullptr) {
        result.failed = OUTPUT_FOLDER;
        return result;
    }
    if (folders.empty()) {
        result.folder = top;
        return result;
    }
    // The separator after each component keeps {"a", "b"} and {"ab"} from sharing a key.
    std::string key;
    for (auto f : folders) {
        key.append(f);
        key.push_back(NAME_SEPARATOR);
    }
    if (cache_valid_ && key == cached_key_) {
        result.folder = &cached_;
        return result;
    }
    // Cleared before the walk: a failure partway must not leave the old key matching an emptied
    // handle.
    cache_valid_ = false;
    cached_ = {};

    platform::Folder cur;
    for (auto f : folders) {
        // `cur` is invalid in the first round, which therefore starts from `top`.
        platform::Folder next = platform::open_folder_in(cur.valid() ? cur : *top, f, CREATE, result.error);
        if (!next.valid()) {
            result.failed = f;
            return result;
        }
        cur = std::move(next);
    }
    cached_ = std::move(cur);
    cached_key_ = std::move(key);
    cache_valid_ = true;
    result.folder = &cached_;
    return result;
}

}  // namespace db0

/*
 * Turns an opened archive into the model that rewriters work from, and turns that model back into
 * a directory block. Loading succeeds on a damaged archive too: what went wrong is collected in
 * `damage`, which the caller must check before rewriting. Record 0 is held apart from the listing,
 * so the functions that build or measure a directory put it back in front.
 */
#include "rewrite/archive_model.h"

#include <algorithm>

#include "platform/platform.h"

namespace db0 {

std::array<uint32_t, 4> ArchiveModel::block_words() const
{
    return {layout.block_words[0], layout.block_words[1], layout.block_words[2], layout.block_words[3]};
}

RecordFields ArchiveModel::fields(size_t i) const
{
    return fields_of(listing.records[i]);
}

bool load_model(const std::string& path, ArchiveModel& out, int& error, std::optional<uint32_t> directory_offset)
{
    if (!open_archive(platform::Folder::current(), path, out.archive, error, nullptr, directory_offset))
        return false;
    out.listing = list_records(out.archive);
    out.layout = describe_layout(out.archive, out.listing);
    // The archive's own problems go first, so damaged_directory_reason() quotes one of them before
    // any from the listing.
    out.damage = out.archive.problems;
    out.damage.insert(out.damage.end(), out.listing.problems.begin(), out.listing.problems.end());
    if (out.layout.record0) {
        out.record0 = *out.layout.record0;
    } else if (out.archive.block.directory_size != 0 && out.damage.empty()) {
        // Added only when nothing else explains the missing record 0; a directory of size 0 is not
        // damage and leaves `record0` empty.
        out.damage.push_back({path, "reading the directory", "it is too short to hold record 0"});
    }

    // The block header is read whatever size it holds, also where the
    // file lacks it (its bytes then read as zeros).
    uint64_t end = std::max(uint64_t(ARCHIVE_HEADER_SIZE),
                            uint64_t(out.archive.header.directory_offset) + BLOCK_HEADER_SIZE);
    if (out.archive.block.directory_size != 0)
        end = std::max(end, uint64_t(out.archive.header.directory_offset) + BLOCK_HEADER_SIZE +
                                out.archive.directory_stream_bytes);
    // Summed in 64 bits, so a record at 4294967280 with 32 stored bytes ends at 4294967312 instead
    // of wrapping to 16.
    for (const DirectoryRecord& r : out.listing.records)
        if (r.data_offset != 0)
            end = std::max(end, uint64_t(r.data_offset) + r.stored_size);
    out.reach_end = end;
    return true;
}

std::vector<uint8_t> rewritten_directory_block(const ArchiveModel& model, std::span<const RecordFields> records,
                                               size_t& directory_bytes)
{
    std::vector<RecordFields> all;
    all.reserve(records.size() + 1);
    all.push_back(model.record0);
    all.insert(all.end(), records.begin(), records.end());
    const std::vector<uint8_t> directory = serialize_directory(all);
    directory_bytes = directory.size();
    return directory_block_bytes(model.block_words(), directory);
}

uint64_t directory_length(const ArchiveModel& model, std::span<const RecordFields> records)
{
    // Measures record 0 as a span of one, which avoids building the joined list.
    return serialized_length({&model.record0, 1}) + serialized_length(records);
}

std::string damaged_directory_reason(const ArchiveModel& model)
{
    // `damage` must not be empty here. Three findings give the first one's text and "; and 2
    // more".
    const Finding& first = model.damage.front();
    std::string s = "the directory is damaged (" + first.what + ": " + first.reason;
    if (model.damage.size() > 1)
        s += "; and " + std::to_string(model.damage.size() - 1) + " more";
    return s + "); rewriting it would keep only the records that could be read";
}

}  // namespace db0

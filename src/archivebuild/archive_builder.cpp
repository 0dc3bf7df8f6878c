#include "archivebuild/archive_builder.h"

#include "archive/archive_format.h"

namespace db0 {

std::vector<uint8_t> serialize_directory(std::span<const RecordSpec> records)
{
    std::vector<uint8_t> out;
    for (const RecordSpec& r : records) {
        out.insert(out.end(), r.name.begin(), r.name.end());
        uint8_t tail[RECORD_TAIL_SIZE] = {};
        store_u32le(tail + 5, r.data_offset);
        store_u32le(tail + 9, r.file_size);
        store_u32le(tail + 13, r.stored_size);
        out.insert(out.end(), tail, tail + RECORD_TAIL_SIZE);
    }
    return out;
}

uint32_t ArchiveBuilder::append_bytes(std::span<const uint8_t> bytes)
{
    const auto at = uint32_t(image_.size());
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    return at;
}

void ArchiveBuilder::add_file(std::string name, std::span<const uint8_t> contents, Storage storage)
{
    RecordSpec r;
    r.name = std::move(name);
    r.file_size = uint32_t(contents.size());
    std::vector<uint8_t> block;
    if (storage != Storage::stored)
        block = lzo1x_compress(contents, storage == Storage::lzo1x_best ? LzoLevel::best : LzoLevel::fast);
    if (storage != Storage::stored && block.size() < contents.size()) {
        r.stored_size = uint32_t(block.size());
        r.data_offset = append_bytes(block);
    } else {
        r.stored_size = r.file_size;
        r.data_offset = append_bytes(contents);
    }
    records_.push_back(std::move(r));
}

std::vector<uint8_t> ArchiveBuilder::finish(const EncoderOptions& options, std::string record0_name)
{
    std::vector<RecordSpec> all;
    all.reserve(records_.size() + 1);
    all.push_back({std::move(record0_name), 0, 0, 0});
    all.insert(all.end(), records_.begin(), records_.end());
    return finish_with_directory(serialize_directory(all), options);
}

std::vector<uint8_t> ArchiveBuilder::finish_with_directory(std::span<const uint8_t> directory,
                                                           const EncoderOptions& options)
{
    const std::vector<uint8_t> stream = encode_directory(directory, options);

    const auto offset = uint32_t(image_.size());
    uint8_t block[BLOCK_HEADER_SIZE] = {};
    store_u32le(block + 16, uint32_t(directory.size()));
    image_.insert(image_.end(), block, block + BLOCK_HEADER_SIZE);
    image_.insert(image_.end(), stream.begin(), stream.end());
    store_u32le(image_.data() + 4, offset);
    return std::move(image_);
}

}  // namespace db0

/*
 * Grows an archive image in memory, starting from eight zero bytes that hold the header's place.
 * File bytes go into the image at once, while the records wait in `records_` and are serialized
 * when finish or finish_at runs, so they can be changed until then. Finishing writes the directory
 * block, points the header at it and moves the image out, which makes it the builder's last call.
 */
#include "archivebuild/archive_builder.h"

#include <algorithm>
#include <stdexcept>

namespace db0 {

uint32_t ArchiveBuilder::append_bytes(std::span<const uint8_t> bytes)
{
    // Taken before the insert, so it is the offset of the first new byte: 8 for the first call on
    // a new builder.
    const auto at = uint32_t(image_.size());
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    return at;
}

uint32_t ArchiveBuilder::reserve(size_t size, uint8_t fill)
{
    const auto at = uint32_t(image_.size());
    image_.resize(image_.size() + size, fill);
    return at;
}

void ArchiveBuilder::add_file(std::string name, std::span<const uint8_t> contents, CompressionLevel level,
                              uint32_t unexamined)
{
    RecordFields r;
    r.name = std::move(name);
    r.file_size = uint32_t(contents.size());
    r.unexamined = unexamined;
    std::vector<uint8_t> block;
    if (level != CompressionLevel::store)
        block = lzo1x_compress(contents, level);
    // A record counts as compressed when its two sizes differ, so a block that saves nothing is
    // dropped and the sizes are made equal. A file of 100 bytes whose block takes 104 is stored as
    // its own 100 bytes.
    if (level != CompressionLevel::store && keeps_lzo1x_block(block.size(), contents.size())) {
        r.stored_size = uint32_t(block.size());
        r.data_offset = append_bytes(block);
    } else {
        r.stored_size = r.file_size;
        r.data_offset = append_bytes(contents);
    }
    records_.push_back(std::move(r));
}

std::vector<uint8_t> ArchiveBuilder::directory() const
{
    std::vector<RecordFields> all;
    all.reserve(records_.size() + 1);
    // Record 0 has to lead, ahead of the records in the order they were added.
    all.push_back(record0_);
    all.insert(all.end(), records_.begin(), records_.end());
    return serialize_directory(all);
}

void ArchiveBuilder::point_header_at(uint32_t at)
{
    const auto header = archive_header_bytes({header_word_, at});
    // Overwrites the start of the image without growing it, so offsets already handed out stay
    // right.
    std::copy(header.begin(), header.end(), image_.begin());
}

std::vector<uint8_t> ArchiveBuilder::finish(const EncoderOptions& options, std::string record0_name)
{
    if (!record0_name.empty())
        record0_.name = std::move(record0_name);
    return finish_with_directory(directory(), options);
}

std::vector<uint8_t> ArchiveBuilder::finish_at(uint32_t at, size_t room, const EncoderOptions& options)
{
    const std::vector<uint8_t> block = directory_block_bytes(block_words_, directory(), options);
    // Checked before anything is written, so a throw leaves the image unchanged. With `at` 8 and
    // `room` 100 the image must hold at least 108 bytes.
    if (block.size() > room || uint64_t(at) + room > image_.size())
        throw std::length_error("the directory block (" + std::to_string(block.size()) +
                                " bytes) does not fit the room set aside for it");
    std::copy(block.begin(), block.end(), image_.begin() + at);
    point_header_at(at);
    return std::move(image_);
}

std::vector<uint8_t> ArchiveBuilder::finish_with_directory(std::span<const uint8_t> directory,
                                                           const EncoderOptions& options)
{
    const auto at = uint32_t(image_.size());
    const std::vector<uint8_t> block = directory_block_bytes(block_words_, directory, options);
    image_.insert(image_.end(), block.begin(), block.end());
    point_header_at(at);
    return std::move(image_);
}

}  // namespace db0

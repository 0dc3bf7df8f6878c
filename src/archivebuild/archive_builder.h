// Builds archives in memory: for tests, for the sample archive, and as the
// reference of what a writer must produce.
//
// Every field the reader does not examine is zero unless set: the header's
// first word, the block header's four words, each record's word after its
// name, record 0's name and fields. A test that needs an archive as a game
// ships it sets them all, places the directory where it likes (before the
// data too) and leaves bytes that nothing reaches.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direncode/directory_encoder.h"
#include "format/archive_format.h"
#include "lzo1x/lzo1x.h"

namespace db0 {

class ArchiveBuilder {
public:
    ArchiveBuilder() : image_(8, 0) {}

    // Appends raw bytes to the image and returns where they start.
    uint32_t append_bytes(std::span<const uint8_t> bytes);
    // Appends `size` bytes of `fill` (dead space, or room for the
    // directory block given to finish_at) and returns where they start.
    uint32_t reserve(size_t size, uint8_t fill = 0);

    // Adds a file record with its bytes. A compressed block is kept only
    // when it is smaller than the file, as db0 pack keeps it.
    void add_file(std::string name, std::span<const uint8_t> contents, CompressionLevel level = CompressionLevel::store,
                  uint32_t unexamined = 0);
    // Adds a record exactly as given (its bytes, if any, already appended).
    void add_record(RecordFields record) { records_.push_back(std::move(record)); }

    // The fields the reader does not examine.
    void set_header_word(uint32_t word) { header_word_ = word; }
    void set_block_words(const std::array<uint32_t, 4>& words) { block_words_ = words; }
    // Record 0 whole: its name and its four fields.
    void set_record0(RecordFields record0) { record0_ = std::move(record0); }

    std::vector<RecordFields>& records() { return records_; }
    std::vector<uint8_t>& image() { return image_; }

    // Appends the directory block (record 0, then the records added),
    // points the header at it and returns the image. A `record0_name`
    // given here replaces record 0's name.
    std::vector<uint8_t> finish(const EncoderOptions& options = {}, std::string record0_name = {});
    // The same with the block written at `at`, over bytes already in the
    // image (room set aside with reserve()); the bytes of that room it does
    // not need stay as they were. Throws std::length_error when the block
    // is longer than `room`.
    std::vector<uint8_t> finish_at(uint32_t at, size_t room, const EncoderOptions& options = {});
    // Appends a directory block that holds `directory` as its decoded bytes,
    // taken as they are (well-formed or not), and returns the image.
    std::vector<uint8_t> finish_with_directory(std::span<const uint8_t> directory,
                                               const EncoderOptions& options = {});

private:
    std::vector<uint8_t> directory() const;
    void point_header_at(uint32_t at);

    std::vector<uint8_t> image_;
    std::vector<RecordFields> records_;
    RecordFields record0_;
    uint32_t header_word_ = 0;
    std::array<uint32_t, 4> block_words_ = {};
};

}  // namespace db0

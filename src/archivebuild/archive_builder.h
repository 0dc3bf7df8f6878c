// Builds archives in memory: for tests, for the sample archive, and as the
// reference of what a writer must produce.
//
// Every field the reader does not examine is written as zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archivebuild/lzo_block.h"
#include "direncode/directory_encoder.h"

namespace db0 {

// One directory record, fields as they will be stored.
struct RecordSpec {
    std::string name;  // must hold no zero byte
    uint32_t data_offset = 0;
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
};

// The decoded form of a directory: `records[0]` is record 0.
std::vector<uint8_t> serialize_directory(std::span<const RecordSpec> records);

enum class Storage {
    stored,      // raw
    lzo1x_fast,  // LZO1X-1, raw where that is not smaller
    lzo1x_best,  // LZO1X-999, raw where that is not smaller
};

class ArchiveBuilder {
public:
    ArchiveBuilder() : image_(8, 0) {}

    // Appends raw bytes to the image and returns where they start.
    uint32_t append_bytes(std::span<const uint8_t> bytes);

    // Adds a file record with its bytes. A compressed block is kept only
    // when it is smaller than the file: equal sizes would read as stored.
    void add_file(std::string name, std::span<const uint8_t> contents, Storage storage = Storage::stored);
    // Adds a record exactly as given (its bytes, if any, already appended).
    void add_record(RecordSpec record) { records_.push_back(std::move(record)); }

    std::vector<RecordSpec>& records() { return records_; }
    std::vector<uint8_t>& image() { return image_; }

    // Appends the directory block (a record 0 named `record0_name`, then the
    // records added), points the header at it and returns the image.
    std::vector<uint8_t> finish(const EncoderOptions& options = {}, std::string record0_name = {});
    // Appends a directory block that holds `directory` as its decoded bytes,
    // taken as they are (well-formed or not), and returns the image.
    std::vector<uint8_t> finish_with_directory(std::span<const uint8_t> directory,
                                               const EncoderOptions& options = {});

private:
    std::vector<uint8_t> image_;
    std::vector<RecordSpec> records_;
};

}  // namespace db0

// Where a record's parts lie in the decoded directory: the walk's and the
// writers' one description of it (inside the format module only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/archive_format.h"

namespace db0 {

// Offsets of the four fields from the start of the record's tail (its
// name's zero byte).
inline constexpr size_t UNEXAMINED_AT = 1;
inline constexpr size_t DATA_OFFSET_AT = 5;
inline constexpr size_t FILE_SIZE_AT = 9;
inline constexpr size_t STORED_SIZE_AT = 13;

// Length of the name of the record that starts at `pos`, or SIZE_MAX when
// the record does not fit: no zero byte before the end, or fewer than 16
// field bytes after it.
size_t fitting_name_length(std::span<const uint8_t> directory, size_t pos);

// The record at `pos` whose name, of `name_length` bytes, fitting_name_length
// measured: its name and fields, `index` left 0.
DirectoryRecord read_record(std::span<const uint8_t> directory, size_t pos, size_t name_length);

}  // namespace db0

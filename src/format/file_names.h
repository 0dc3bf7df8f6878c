// A split record name as the names of files to create on this system.
//
// The archive's names are bytes. On Linux those bytes are the file names.
// On Windows a program that takes names as bytes has the system read them
// in its ANSI code page, so each component of a name read as bytes is
// converted (platform::name_from_bytes) before it is created, and two
// names of different bytes can then be the same file.
#pragma once

#include <string>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"

namespace db0 {

class FileNames {
public:
    // `read` (as read_name gave it) as file names. Components read as text
    // of a code page are UTF-8 already, which every system's names take;
    // bytes (the code page `bytes`, or a name that fell back to them) are
    // taken as they are where the system takes bytes, else converted and
    // held here, valid until the next call.
    const RecordPath& of(const RecordPath& read, const NameDecoder& names, const NameReading& reading);

private:
    RecordPath converted_;
    std::vector<std::string> text_;
};

}  // namespace db0

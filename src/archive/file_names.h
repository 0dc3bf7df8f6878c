// A split record name as the names of files to create on this system.
//
// The archive's names are bytes. On Linux those bytes are the file names.
// On Windows a program that takes names as bytes has the system read them
// in its ANSI code page, so each component is converted
// (platform::name_from_bytes) before it is created, and two names of
// different bytes can then be the same file.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace db0 {

class FileNames {
public:
    // `bytes` as file names: `bytes` itself where the system takes bytes,
    // else converted components held here, valid until the next call.
    const RecordPath& of(const RecordPath& bytes);

private:
    RecordPath converted_;
    std::vector<std::string> text_;
};

}  // namespace db0

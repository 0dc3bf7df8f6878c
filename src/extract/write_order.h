// Whether the records of a run may be written in any order.
//
// Every record's path is known once the directory is decoded. When no two
// records write the same file, and no record's file is another record's
// folder (or one of its parents), each record touches entries that no other
// record creates: the tree comes out the same in any order, so the records
// can be written side by side. Otherwise the order decides which record wins
// and whether a name ends up a folder or a file, and the run must keep it.
#pragma once

#include <span>

#include "format/archive_format.h"
#include "format/record_name.h"

namespace db0 {

// True when `records` (in directory order) hold no such conflict. Records
// whose names read_name refuses are left out, as they write nothing.
// Paths are compared as the output tree sees them: read in code page
// `names` (so two names of different bytes can be one file: one converted,
// one written as its bytes), empty and "." components dropped, then as the
// system compares file names (Linux: byte for byte; Windows: the names
// they stand for, letter case folded, where two spellings of one folder
// and a name that may be a short 8.3 name make the order matter).
bool order_free(std::span<const DirectoryRecord> records, Codepage names = Codepage::bytes);

}  // namespace db0

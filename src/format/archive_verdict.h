// Whether a file can be an archive of this kind at all, and if not, why, in
// figures.
//
// The format has no signature, so any bytes "are" an archive; but some
// files can't be one that any writer made: the headers or the directory
// lie past the end of the file, the directory holds no record (a writer
// always writes record 0), or what it decodes to can't be records. Such a
// file is either cut short (a copy or a download that stopped early) or
// a file of another kind (a tar, a zip, an empty file) given as the
// archive. Every command asks judge_archive() once the directory is
// loaded (format/directory_loader.h does) and says the verdict in one
// line; the extractor db0unpack says it and goes on as it always has.
//
// What an archive may look like and still pass: dead space anywhere, the
// directory before the data or after it, records that share bytes,
// records whose stored bytes run past the end of the file (each reader
// reports those per record), a directory whose last records run past its
// stated size while the ones before them are sound (reported as damage by
// the readers, not here).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "format/archive_format.h"

namespace db0 {

struct ArchiveVerdict {
    enum class Kind {
        archive,    // nothing here says it isn't one
        cut_short,  // the start of an archive, it seems: the rest is missing
        foreign,    // no archive of this kind
    };
    Kind kind = Kind::archive;
    // The figures ("500,000 of the 1,455,267 or more bytes the directory
    // needs"); empty for an archive.
    std::string reason;

    bool is_archive() const { return kind == Kind::archive; }
    // The step for a message: "cut short", "not an archive of this kind".
    const char* what() const;
};

// What the judgement looks at: the file's length, its headers and its
// directory as load_directory() decoded it.
struct ArchiveShape {
    uint64_t file_bytes = 0;
    ArchiveHeader header;
    DirectoryBlockHeader block;
    // The decoded directory (directory_size bytes, or the fewer that
    // decodable_directory_size() allowed).
    std::span<const uint8_t> directory;
    // Whether the directory was decoded at all: false when it could not be
    // allocated (then only the headers are judged).
    bool decoded = true;
    // The decode ran past the end of the file: its end came from zero bits.
    bool stream_cut = false;
};

// The verdict on `shape`, in this order:
// - a file shorter than the 8-byte header: empty (foreign), else cut short;
// - a directory block header that does not fit the file: foreign when it
//   would start far past the end (more than 64 times the file's length)
//   or the header is text (all 8 bytes printable: no writer's offset
//   looks so), else cut short;
// - directory_size 0: foreign (no record 0);
// - a coded directory that runs past the end of the file (it can't hold
//   directory_size, or the decode took zeros past its end): cut short,
//   unless the records it decodes to are implausible (below): foreign;
// - records that do not fit the directory with none after record 0 that
//   does, or implausible records: foreign;
// - else an archive, which may still be damaged (records that run past
//   the directory's end or the file's: the readers report those).
// Records are implausible when fewer than half of those that are
// extracted (data_offset not 0) have a name without control bytes, as
// the bytes of a file that is no archive decode to names of random bytes.
ArchiveVerdict judge_archive(const ArchiveShape& shape);

}  // namespace db0

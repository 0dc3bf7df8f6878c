// The archive handle: opening, the records, reading them.
#include <cerrno>
#include <cstring>
#include <new>

#include "libdb0/library.h"
#include "platform/platform.h"
#include "textout/diagnostics.h"

using namespace db0;
using namespace db0::library;

namespace {

// 64 MiB, the cache size a caller gets who leaves the options at their defaults.
constexpr uint64_t DEFAULT_CACHE_BYTES = uint64_t(64) << 20;

db0_storage storage_value(const DirectoryRecord& r)
{
    // There is no default label, so a compiler can warn when an enumerator is not handled; the
    // skipped case leaves the switch for the return below it.
    switch (storage_of(r)) {
    case RecordStorage::stored:
        return DB0_STORED;
    case RecordStorage::lzo1x:
        return DB0_LZO1X;
    case RecordStorage::skipped:
        break;
    }
    return DB0_SKIPPED;
}

db0_output output_value(RecordOutput output)
{
    switch (output) {
    case RecordOutput::file:
        return DB0_OUTPUT_FILE;
    case RecordOutput::folder:
        return DB0_OUTPUT_FOLDER;
    case RecordOutput::nothing:
        break;
    }
    return DB0_OUTPUT_NOTHING;
}

// Shared check of the calls that take a record index. On failure it fills both `error` and
// `status`, and the caller returns that status; on success it touches neither. Valid indexes run
// from 0 to the count less one, so an empty archive refuses every index.
bool index_in_range(const db0_archive* archive, size_t index, db0_error** error, db0_status& status)
{
    if (archive == nullptr) {
        status = fail(error, DB0_ERROR_ARGUMENT, "no archive given");
        return false;
    }
    if (index >= archive->records->records.size()) {
        status = fail(error, DB0_ERROR_ARGUMENT,
                      "record " + std::to_string(index) + " of " + std::to_string(archive->records->records.size()) +
                          ": no such record");
        return false;
    }
    return true;
}

// The status of what reading a record met, for a strict handle (a lenient
// one fails only when there are no bytes at all).
db0_status trouble_status(const RecordEntry& entry, const RecordTrouble& t)
{
    // A record that yields no file has nothing to read: it counts as refused when it has data but
    // its name was not accepted, and as not found otherwise, a folder record with an accepted name
    // for example.
    if (entry.output != RecordOutput::file)
        return entry.record.data_offset != 0 && entry.verdict != NameVerdict::ok ? DB0_ERROR_REFUSED
                                                                                 : DB0_ERROR_NOT_FOUND;
    // A read error outranks the rest, since problems found alongside it may only follow from it.
    if (t.read_error != 0)
        return DB0_ERROR_IO;
    // A failure that left no finding to report is taken as memory running out; with a finding it
    // is damage.
    if (t.failed && t.problems.empty())
        return DB0_ERROR_NO_MEMORY;
    return DB0_ERROR_DAMAGED;
}

// Hands what reading record `index` met to the caller: a failure, or for
// a lenient handle the problems kept once. Returns DB0_OK to go on.
db0_status take_trouble(const std::string& path, const RecordEntry& entry, Codepage names, db0_strictness strictness,
                        const RecordTrouble& t, std::vector<std::string>* kept, db0_error** error)
{
    // The common case leaves before any text is built.
    if (t.problems.empty() && !t.failed)
        return DB0_OK;
    Lines lines(names, path);
    for (const Finding& f : t.problems)
        lines.add(f);
    // On this path nothing goes into `kept`: the findings reach the caller as the text of the
    // error instead.
    if (t.failed || strictness == DB0_STRICT)
        return fail(error, trouble_status(entry, t), lines.text());
    if (kept != nullptr)
        for (const Finding& f : t.problems)
            kept->push_back(lines.line(f.subject, f.what, f.reason));
    return DB0_OK;
}

}  // namespace

// Places a record the first time it is asked for and keeps the result, so opening a large archive
// doesn't pay for every record. It does no range check of its own: callers go through
// index_in_range() first. The entries are held by pointer and never replaced, so a returned
// reference, and the path inside it, stay good while the handle lives.
const RecordEntry& db0_archive::entry(size_t index) const
{
    if (entries.empty())
        entries.resize(records->records.size());
    if (!entries[index])
        entries[index] = std::make_unique<RecordEntry>(place_record(records->records[index], names));
    return *entries[index];
}

extern "C" {

const char* db0_version(void)
{
    return "1.0.0";
}

void db0_open_options_init(db0_open_options* o)
{
    // A null pointer is accepted and ignored.
    if (o == nullptr)
        return;
    *o = {};
    o->size = sizeof *o;
    o->names = "bytes";
    o->strictness = DB0_STRICT;
    o->cache_bytes = DEFAULT_CACHE_BYTES;
}

db0_status db0_open(const char* path, const db0_open_options* given, db0_archive** archive, db0_error** error)
{
    return guarded(error, [&] {
        if (path == nullptr || archive == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_open: no path or no place for the archive");
        *archive = nullptr;
        // The caller's handle was set to null just before, and is set again only at the very end,
        // so any failure from here on leaves it null.
        const db0_open_options o = options_given(given, db0_open_options_init);
        Codepage names = Codepage::bytes;
        if (!codepage_of(o.names, names, error))
            return DB0_ERROR_ARGUMENT;
        int err = 0;
        std::unique_ptr<ArchiveRecords> records = open_records(platform::Folder::current(), path, names, err);
        if (!records)
            return fail(error, DB0_ERROR_IO, Lines(names, path).line(path, "opening the archive",
                                                                    platform::error_text(err)));
        // Gathers every problem found in the directory, so that a failure below reports them all
        // in one error and not just the first.
        Lines lines(names, path);
        for (const Finding& f : records->problems)
            lines.add(f);
        // A file that is no archive is refused as the tools refuse it; one
        // cut short too, when strict, and else its verdict is one problem
        // more, as extraction says it.
        const std::optional<Finding> verdict = verdict_finding(records->archive);
        if (verdict && (o.strictness == DB0_STRICT || records->archive.verdict.kind == ArchiveVerdict::Kind::foreign))
            return verdict_status(records->archive, error);
        if (verdict) {
            // Added to both places: records->problems becomes the handle's own list, and `lines`
            // is the text of the failures below. It has to happen before the records are shared as
            // const.
            records->problems.push_back(*verdict);
            lines.add(*verdict);
        }
        // A read error and exhausted memory fail the open for a lenient handle too; plain problems
        // do so only for a strict one. The order decides the status when several apply.
        if (records->archive.read_error != 0)
            return fail(error, DB0_ERROR_IO, lines.text());
        if (records->archive.directory.failed())
            return fail(error, DB0_ERROR_NO_MEMORY, lines.text());
        if (!lines.empty() && o.strictness == DB0_STRICT)
            return fail(error, DB0_ERROR_DAMAGED, lines.text());
        // From here `records` is null and only `shared` may be used. The records are const from
        // now on, and the handle and the reading work on the same ones.
        std::shared_ptr<const ArchiveRecords> shared = std::move(records);
        auto a = std::make_unique<db0_archive>(path, shared);
        a->strictness = o.strictness == DB0_LENIENT ? DB0_LENIENT : DB0_STRICT;
        // Stored as finished text, since db0_problem() hands out pointers to these strings.
        for (const Finding& f : shared->problems)
            a->problems.push_back(lines.line(f.subject, f.what, f.reason));
        // Built before the handle is released to the caller; until then the unique_ptr owns it and
        // frees it should anything throw. Afterwards the caller owns it and ends it with
        // db0_close().
        a->reading = std::make_unique<RecordReading>(a->records, o.cache_bytes);
        *archive = a.release();
        return DB0_OK;
    });
}

void db0_close(db0_archive* archive)
{
    // Deleting a null pointer does nothing, so closing a null handle is allowed.
    delete archive;
}

size_t db0_problem_count(const db0_archive* archive)
{
    return archive != nullptr ? archive->problems.size() : 0;
}

const char* db0_problem(const db0_archive* archive, size_t index)
{
    // The pointer leads into the handle's list. A db0_read() on a lenient handle can append to
    // that list and move its strings, so the pointer holds only until then, or until the handle is
    // closed. An index past the end gives null.
    return archive != nullptr && index < archive->problems.size() ? archive->problems[index].c_str() : nullptr;
}

size_t db0_record_count(const db0_archive* archive)
{
    return archive != nullptr ? archive->records->records.size() : 0;
}

db0_status db0_record(const db0_archive* archive, size_t index, db0_record_info* info, db0_error** error)
{
    db0_status status = DB0_OK;
    if (!index_in_range(archive, index, error, status))
        return status;
    if (info == nullptr)
        return fail(error, DB0_ERROR_ARGUMENT, "db0_record: no place for the record");
    // The entry is kept by the handle, so the name and path pointers given out below stay usable
    // until db0_close(), without the caller freeing anything.
    const RecordEntry& e = archive->entry(index);
    *info = {};
    info->index = index;
    // The name is a view of the directory, followed there by its zero byte.
    info->name = e.record.name.data();
    info->name_size = e.record.name.size();
    info->path = e.path.c_str();
    info->path_size = e.path.size();
    info->output = output_value(e.output);
    info->storage = storage_value(e.record);
    info->file_size = e.record.file_size;
    info->block_size = e.record.stored_size;
    info->data_offset = e.record.data_offset;
    info->unexamined = e.record.unexamined;
    return DB0_OK;
}

db0_status db0_find(const db0_archive* archive, const char* path, size_t* index, db0_error** error)
{
    if (archive == nullptr || path == nullptr || index == nullptr)
        return fail(error, DB0_ERROR_ARGUMENT, "db0_find: no archive, path or place for the index");
    // Looks for the path a record is extracted to, which need not be the name stored in it. When
    // nothing matches, *index is left as it was.
    const std::optional<size_t> found = archive->records->find(path);
    if (!found)
        return fail(error, DB0_ERROR_NOT_FOUND,
                    Lines(archive->records->names, archive->path).line(path, "finding the record",
                                                                      "no record is extracted to this path"));
    *index = *found;
    return DB0_OK;
}

db0_status db0_read(db0_archive* archive, size_t index, uint64_t offset, void* buffer, size_t size, size_t* got,
                    db0_error** error)
{
    return guarded(error, [&] {
        db0_status status = DB0_OK;
        if (!index_in_range(archive, index, error, status))
            return status;
        // A null buffer is fine when size is 0.
        if ((buffer == nullptr && size != 0) || got == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_read: no buffer, or no place for the count");
        *got = 0;
        RecordTrouble trouble;
        const size_t n = archive->reading->read(index, offset, static_cast<uint8_t*>(buffer), size, trouble);
        // insert() reports true only for the first read of this record. Reading record 5 twice
        // through a lenient handle thus adds its problems to the list once: the second call passes
        // no list.
        const bool first = archive->told.insert(index).second;
        status = take_trouble(archive->path, archive->entry(index), archive->records->names, archive->strictness,
                              trouble, first ? &archive->problems : nullptr, error);
        // On failure *got stays 0, even though the read may already have put bytes into the
        // buffer; they are not to be used.
        if (status != DB0_OK)
            return status;
        *got = n;
        return DB0_OK;
    });
}

uint64_t db0_length(const db0_archive* archive, size_t index)
{
    // 0 stands for a bad handle or index here, so it can't be told from the length of an empty
    // record.
    if (archive == nullptr || index >= archive->records->records.size())
        return 0;
    return archive->reading->length(index);
}

// Opens a sequential reader on one record. It is given the path, the records and the strictness,
// not the handle itself, and starts with no trouble noted. *reader is written only on success, so
// a caller should not look at it after a failure. The caller owns the reader and ends it with
// db0_reader_close().
db0_status db0_reader_open(db0_archive* archive, size_t index, db0_reader** reader, db0_error** error)
{
    return guarded(error, [&] {
        db0_status status = DB0_OK;
        if (!index_in_range(archive, index, error, status))
            return status;
        if (reader == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_reader_open: no place for the reader");
        // A strict reader hands out no byte of a damaged record, so it
        // expands a large one whole before the first read is answered.
        const LargeRecords large = archive->strictness == DB0_LENIENT ? LargeRecords::as_stream : LargeRecords::whole;
        *reader = new db0_reader{archive->path, archive->records, archive->strictness,
                                 RecordStream(archive->records, index, nullptr, large), {}};
        return DB0_OK;
    });
}

db0_status db0_reader_read(db0_reader* reader, void* buffer, size_t size, size_t* got, db0_error** error)
{
    return guarded(error, [&] {
        if (reader == nullptr || (buffer == nullptr && size != 0) || got == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_reader_read: no reader, buffer or place for the count");
        *got = 0;
        // Holds what this one call met; it is merged into reader->trouble, and the status is
        // judged from the total.
        RecordTrouble met;
        const size_t n = reader->stream.read(static_cast<uint8_t*>(buffer), size, met);
        reader->trouble.problems.insert(reader->trouble.problems.end(), met.problems.begin(), met.problems.end());
        // Once set, this stays set, so after a failed read every later one fails too, lenient or
        // strict.
        reader->trouble.failed = reader->trouble.failed || met.failed;
        // Keeps the first read error and ignores later ones.
        if (reader->trouble.read_error == 0)
            reader->trouble.read_error = met.read_error;
        // A strict reader fails at every read once the record has met
        // something; a lenient one only where there are no bytes.
        const db0_status status = take_trouble(reader->path, reader->stream.entry(), reader->records->names,
                                               reader->strictness, reader->trouble, nullptr, error);
        // As in db0_read(), *got stays 0 on failure. No list was passed to take_trouble(), so what
        // a lenient reader gets past is not added to the archive's problems.
        if (status != DB0_OK)
            return status;
        *got = n;
        return DB0_OK;
    });
}

db0_status db0_reader_seek(db0_reader* reader, uint64_t offset, db0_error** error)
{
    if (reader == nullptr)
        return fail(error, DB0_ERROR_ARGUMENT, "db0_reader_seek: no reader");
    // Moves the position only: trouble already met stays with the reader, so going back to the
    // start does not make a failed reader usable again.
    reader->stream.seek(offset);
    return DB0_OK;
}

uint64_t db0_reader_tell(const db0_reader* reader)
{
    // A null reader answers 0, the same as one at the start of its record.
    return reader != nullptr ? reader->stream.position() : 0;
}

uint64_t db0_reader_length(const db0_reader* reader)
{
    return reader != nullptr ? reader->stream.length() : 0;
}

void db0_reader_close(db0_reader* reader)
{
    delete reader;
}

}  // extern "C"
